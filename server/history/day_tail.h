// The lines appended to the newest day file of a folder while it is watched,
// for what counts the lines as they come (the statistics of a viewer of the
// folder). Reads through DayFile, so it takes only what DayFile::Open takes
// (no link, no FIFO) and writes nothing anywhere.
//
// The file there at the first look is taken from its end: its lines came
// before. A newer day's file that appears later is taken from its start, and
// a file replaced at its name (cut short, or another file) from its end
// again, so no line is handed over twice. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/history/day_file.h"
#include "server/history/day_list.h"

namespace server::history {

class DayTail {
 public:
  DayTail(std::string folder, FileOwner owner) : folder_(std::move(folder)), owner_(owner) {}

  // Looks at the folder's newest day and hands the whole lines appended
  // since the last look to `lines` (with their CR LF, several at once);
  // returns why the day cannot be read, or "".
  template <typename Take>
  std::string Poll(Take&& lines) {
    std::string_view grown;
    std::string problem = Look(grown);
    if (!grown.empty()) lines(grown);
    return problem;
  }

  const std::string& path() const { return file_.path(); }

 private:
  std::string Look(std::string_view& grown);
  // The newest day's plain file, listed again only when the folder changed.
  std::string Newest(std::string& problem);

  std::string folder_;
  FileOwner owner_;
  bool looked_ = false;  // the first look has been made
  FolderChanges changes_;
  std::string newest_;
  DayFile file_;
  std::uint64_t taken_ = 0;  // bytes of file_ handed over (whole lines) or skipped
};

}  // namespace server::history
