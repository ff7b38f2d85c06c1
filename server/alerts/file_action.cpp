/*
 * Appends an event's line and a CR LF to the rule's file, opening and closing it for each event.
 * The first error of open, write or close decides the result, and goes to the troubles.
 */
#include "server/alerts/file_action.h"

#include <cstddef>
#include <utility>

#include "platform/append_file.h"
#include "platform/report.h"
#include "platform/unique_fd.h"

namespace server {

FileAction::FileAction(std::string path, TroubleSink troubles)
    : path_(std::move(path)), troubles_(std::move(troubles)) {}

bool FileAction::Write(const AlertEvent& event) {
  platform::UniqueFd fd;
  platform::Error err = platform::OpenFileForAppend(path_, fd, 0600);
  if (err.ok()) {
    std::size_t written = 0;
    err = platform::WriteAll(fd, event.line, "\r\n", written);
    // Closed after a failed write too; a close error counts only if the write went well.
    platform::Error closed = platform::CloseFile(fd);
    if (err.ok()) err = std::move(closed);
  }
  if (err.ok()) {
    failing_.Succeed();
    return true;
  }
  const Trouble trouble{TroubleLevel::Warning,
                        "alert \"" + event.rule + "\": cannot write the file " + path_ + ": " + err.Describe()};
  if (failing_.Fail(troubles_, trouble)) platform::ReportText(trouble.text);
  return false;
}

}  // namespace server
