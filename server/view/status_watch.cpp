/*
 * Turns one look at a file's metadata into a state, a parsed status and an age. Poll leaves its
 * result in the members and Words only phrases what the last Poll left there, so Poll has to come
 * first. The content is read only after a change, but the age is worked out anew on each look at a
 * readable file.
 */
#include "server/view/status_watch.h"

#include <system_error>

#include "server/view/status_file.h"

namespace server {

bool StatusWatch::Poll(FileClock::time_point now) {
  const State before = state_;
  const std::chrono::seconds ageBefore = age_;
  std::error_code error;
  const std::filesystem::file_status kind = std::filesystem::status(path_, error);
  std::optional<FileClock::time_point> time;
  std::uintmax_t size = 0;
  if (!error && std::filesystem::is_regular_file(kind)) {
    const FileClock::time_point written = std::filesystem::last_write_time(path_, error);
    if (!error) size = std::filesystem::file_size(path_, error);
    if (!error) time = written;
  }
  bool read = false;
  if (!time) {
    state_ = State::Missing;
    // Forgetting the time makes a file that comes back be read again, even with its old time and
    // size.
    seenTime_.reset();
    status_.reset();
  } else if (time != seenTime_ || size != seenSize_) {
    seenTime_ = time;
    seenSize_ = size;
    ++reads_;
    read = true;
    std::optional<ServerStatus> status = ReadStatusFile(path_);
    if (status) {
      status_ = std::move(status);
      state_ = State::Fresh;
    } else {
      // The older status_ stays. Time and size are already noted, so the same bad content is not
      // read again until the file changes.
      state_ = State::Unreadable;
    }
  }
  if (time && state_ != State::Unreadable) {
    // A whole second late is not yet late: the service writes once a second.
    age_ = std::chrono::duration_cast<std::chrono::seconds>(now - *time);
    state_ = age_ >= kStale ? State::Stale : State::Fresh;
  } else {
    age_ = std::chrono::seconds{0};
  }
  // The words of a stale status hold its age, so 12 s becoming 13 s is a change; a fresh one
  // growing older is not.
  return read || state_ != before || (state_ == State::Stale && age_ != ageBefore);
}

std::string StatusWatch::Words() const {
  switch (state_) {
    case State::Missing: return "no status (" + path_ + ")";
    case State::Unreadable: return "cannot read the status " + path_;
    case State::Stale: return "status " + std::to_string(age_.count()) + " s old: the service is not running?";
    case State::Fresh: return {};
  }
  return {};
}

}  // namespace server
