// The alert action that appends each matching line, as stored (with its CR
// LF), to a file of the rule's own. The file is opened as the daily log files
// are: created 0600, and only when it is this user's own regular file (no
// symbolic link followed, no FIFO waited for: platform::OpenFileForAppend).
// It is opened and closed again for every line, so that it may be moved away
// or removed at any time.
#pragma once

#include <string>

#include "server/alerts/alert_event.h"
#include "server/view/trouble.h"

namespace server {

class FileAction {
 public:
  // `troubles` hears a failure to open or write the file once per run of
  // failures: the next is told only after a line was written again.
  FileAction(std::string path, TroubleSink troubles);

  // Appends the event's line; false when it could not be written whole.
  bool Write(const AlertEvent& event);

 private:
  std::string path_;
  TroubleSink troubles_;
  TroubleOnce failing_;
};

}  // namespace server
