// The server's status as a small file, for programs that show it without
// being the server: a viewer in another session, or a person with cat.
//
// The file is text, one "key=value" a line, every field of ServerStatus
// (server_status.h) by a key of its own, after a first line that says what
// the file is ("veltrad-status=1"). A value's backslash, CR and LF are
// written as "\\", "\r" and "\n", so that every value is one line. A reader
// ignores the keys it does not know and keeps a field's default for a key
// that is missing, so that a newer server's file still reads; a known key
// whose value cannot be that field's (a count beyond 2^53, a port beyond
// 65535, a word that is no state) makes the whole file unreadable, since
// what wrote it was not this server.
//
// The server replaces the file as a whole (a temporary file renamed over
// it), so a reader finds the old status or the new one, never half of one.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "server/view/server_status.h"

namespace server {

// The file's text for `status`.
std::string StatusFileText(const ServerStatus& status);

// The status that `text` describes; nullopt when it is no status file (the
// first line is not the one StatusFileText writes) or a known key's value
// cannot be its field's.
std::optional<ServerStatus> ParseStatusFile(std::string_view text);

// Replaces the file `path` by the text of `status`, with mode 0640 (less the
// umask: the server's group may read it), through a temporary file beside it
// and a rename. Not synced: the file lives in the runtime folder and means
// nothing after a restart. Fails as platform::WriteFileWhole does.
platform::Error WriteStatusFile(const std::string& path, const ServerStatus& status);

// The status in the file `path`; nullopt when it cannot be read (missing,
// not a regular file, larger than a status file can be) or ParseStatusFile
// refuses it.
std::optional<ServerStatus> ReadStatusFile(const std::string& path);

// How long a status file may stay untouched while its server runs: a reader
// that finds it older may take the server for gone.
inline constexpr std::chrono::seconds kStatusFileRefresh{5};

// Keeps the file `path` up to date as the status changes, without writing it
// more than once a `interval`: Update writes when the status differs from
// what the file holds and the last write is at least `interval` ago; a
// change within the interval waits for the first Update after it. While the
// status stays as it is, the file's time is set anew every `refresh`, so
// that its age says whether the server still runs.
class StatusFileWriter {
 public:
  explicit StatusFileWriter(std::string path, std::chrono::milliseconds interval = std::chrono::seconds(1),
                            std::chrono::milliseconds refresh = kStatusFileRefresh);

  // Writes `status`, or touches the file, when due (above). The error is
  // that of the write or the touch, which is tried again on the next Update;
  // success when nothing was due.
  platform::Error Update(const ServerStatus& status, std::chrono::steady_clock::time_point now);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::chrono::milliseconds interval_;
  std::chrono::milliseconds refresh_;
  std::string written_;  // the text the file holds; empty before the first write
  std::optional<std::chrono::steady_clock::time_point> lastWrite_;
};

}  // namespace server
