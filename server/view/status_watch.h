// The service's status as a viewer of its folder sees it: the status file
// the service writes (status_file.h), looked at once a second and read again
// only when its time or size changed. A missing file says "no status"; one
// not written for kStale asks whether the service runs: it rewrites the file
// as its status changes, and its counters change while lines come. Reads
// only: the file is never created, locked or written.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "server/view/server_status.h"

namespace server {

class StatusWatch {
 public:
  using FileClock = std::chrono::file_clock;

  // A status not written for this long is stale.
  static constexpr std::chrono::seconds kStale{10};

  enum class State {
    Missing,     // no file at the path (or it cannot be looked at)
    Unreadable,  // there, but no status file ReadStatusFile reads
    Stale,       // read, but not written for kStale
    Fresh,       // read and written lately
  };

  explicit StatusWatch(std::string path) : path_(std::move(path)) {}

  // Looks at the file at `now`; reads it when its time or size changed.
  // True when State(), Status() or Words() changed.
  bool Poll(FileClock::time_point now = FileClock::now());

  State state() const { return state_; }
  // The last status read: kept while the file is stale or unreadable, none
  // while it is missing.
  const std::optional<ServerStatus>& status() const { return status_; }
  // What a status bar says beside the status: "", "no status (/run/...)",
  // "cannot read the status /run/...", "status 42 s old: the service is not
  // running?".
  std::string Words() const;
  const std::string& path() const { return path_; }
  // How many times the file was read (a look at an unchanged file reads nothing).
  std::uint64_t Reads() const { return reads_; }

 private:
  std::string path_;
  State state_ = State::Missing;
  std::optional<ServerStatus> status_;
  std::optional<FileClock::time_point> seenTime_;
  std::uintmax_t seenSize_ = 0;
  std::chrono::seconds age_{0};
  std::uint64_t reads_ = 0;
};

}  // namespace server
