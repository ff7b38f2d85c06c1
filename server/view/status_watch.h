// The service's status as a viewer of its folder sees it: the status file
// the service writes, looked at once a second and read again only when its
// time or size changed. A missing file says "no status"; one not written for
// kStale says the service may not be running (it writes every second while
// it runs). Reads only: the file is never created, locked or written.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "server/view/server_status.h"

namespace server {

class StatusWatch {
 public:
  using Reader = std::function<std::optional<ServerStatus>(const std::string& path)>;
  using FileClock = std::chrono::file_clock;

  // A status not written for this long is stale.
  static constexpr std::chrono::seconds kStale{10};

  enum class State {
    Missing,     // no file at the path (or it cannot be looked at)
    Unreadable,  // there, but `reader` could not make a status of it
    Stale,       // read, but not written for kStale
    Fresh,       // read and written lately
  };

  // `reader` makes a status of the file's text (ReadStatusFile).
  StatusWatch(std::string path, Reader reader) : path_(std::move(path)), reader_(std::move(reader)) {}

  // Looks at the file at `now`; reads it when its time or size changed.
  // True when State(), Status() or Words() changed.
  bool Poll(FileClock::time_point now = FileClock::now());

  State state() const { return state_; }
  // The last status read (kept while the file is stale or unreadable).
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
  Reader reader_;
  State state_ = State::Missing;
  std::optional<ServerStatus> status_;
  std::optional<FileClock::time_point> seenTime_;
  std::uintmax_t seenSize_ = 0;
  std::chrono::seconds age_{0};
  std::uint64_t reads_ = 0;
};

}  // namespace server
