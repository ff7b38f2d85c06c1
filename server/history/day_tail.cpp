/*
 * Each look finds the newest plain day file, opens it or checks the open one for changes, then
 * gives out the bytes from taken_ to the last line feed.
 */
#include "server/history/day_tail.h"

#include "server/history/day_list.h"

namespace server::history {

std::string DayTail::Newest(std::string& problem) {
  if (!changes_.Changed(folder_) && !newest_.empty()) return newest_;
  newest_.clear();
  const DayListing listing = ListDays(folder_);
  if (!listing.error.empty()) {
    problem = listing.error;
    return {};
  }
  // Newest first; a day that is only compressed no longer grows.
  for (const DayEntry& day : listing.days) {
    if (!day.path.empty()) {
      newest_ = day.path;
      break;
    }
  }
  return newest_;
}

std::string DayTail::Look(std::string_view& grown) {
  grown = {};
  const bool first = !looked_;
  // Set even when the folder has no plain day yet, so a file that appears later is read from its
  // start.
  looked_ = true;
  std::string problem;
  const std::string newest = Newest(problem);
  if (newest.empty()) return problem;
  if (newest != file_.path() || !file_.open()) {
    // Opened apart from file_: a failure leaves file_ and taken_ unchanged, and the next look
    // tries again.
    DayFile next;
    if (platform::Error err = next.Open(newest, owner_); !err.ok()) return OpenFailureText(err);
    file_ = std::move(next);
    taken_ = first ? file_.size() : 0;
  } else {
    std::string why;
    switch (file_.Look(why)) {
      case FileChange::Same:
      case FileChange::Grown: break;
      case FileChange::CutShort:
      case FileChange::Replaced: taken_ = file_.size(); break;
      case FileChange::Unreadable: return why;
    }
  }
  const std::string_view rest = file_.Bytes(taken_, file_.size() - taken_);
  // With "ab\ncd" unread, end is 2: three bytes go out and "cd" waits for its line feed.
  const std::size_t end = rest.rfind('\n');
  if (end == std::string_view::npos) return {};
  grown = rest.substr(0, end + 1);
  taken_ += grown.size();
  return {};
}

}  // namespace server::history
