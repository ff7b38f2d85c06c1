// Where the daily log files' bytes go. The server appends to real files
// (FileLogSink); a test hands LogFiles a sink of its own that fails on demand,
// so a full disk or a folder that cannot be written is tested without root.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "server/settings/server_settings.h"

namespace server {

class LogSink {
 public:
  // The error number of each step of one append (0 when it went well) and the
  // number of bytes that reached the file. The steps after a failed open meet
  // a closed file and fail with EBADF, as the traces show them.
  struct Steps {
    int open = 0;
    int seek = 0;
    int write = 0;
    int close = 0;
    std::size_t written = 0;
    // The open found something other than a regular file of this user at the
    // name (a symbolic link, a FIFO, a folder, another user's file) and left
    // it alone; `open` says which (see platform/checked_open.h).
    bool refused = false;
  };

  virtual ~LogSink() = default;

  // Opens `path` for appending (creating it), seeks to its end, writes as much
  // of `first` and then `second` as it can and closes it: the two are one
  // text (lines that cross the end of the ring). An empty text still creates
  // the file.
  virtual Steps Append(const std::string& path, std::string_view first, std::string_view second) = 0;
};

// Real files: opened with O_APPEND and closed after every append, and only
// when the name is a regular file of the server's own user (or missing, and
// then created): see platform::OpenFileForAppend. A missing folder of the file
// is created with its parents (see platform::CreateFolders) when the open
// finds it missing; when that fails, its error is the open's. What it makes
// is private to the user (files 0600, folders 0700), or readable by the group
// too (0640, 0750) while LogGroupRead is 1; what exists keeps its mode.
class FileLogSink final : public LogSink {
 public:
  // Reads LogGroupRead from `settings` at each append, so a changed value
  // counts from the next file made; `settings` must outlive this object.
  // Without settings everything made is private.
  explicit FileLogSink(const ServerSettings* settings = nullptr) : settings_(settings) {}
  Steps Append(const std::string& path, std::string_view first, std::string_view second) override;

 private:
  const ServerSettings* settings_;
};

}  // namespace server
