// Appending to a file that nobody else may open meanwhile.
//
// "No sharing" is an exclusive flock(2) taken as the file is opened and held
// until it is closed: another open of ours that asks for the lock fails while
// it is held, and so does this one while another holds it. The lock is
// advisory: programs that do not ask for it are not kept out.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace platform {

// Opens `path` for writing only (creating it with mode 0600 less the umask)
// when it is a regular file of the process's effective user (else refused as
// OpenOwnFile in checked_open.h says, before any lock is asked for), takes the
// exclusive lock without waiting, writes `bytes` at its end and closes it.
// Fails with EWOULDBLOCK ("flock") while another holder has the file open,
// else with the failing call's error, each naming `path`.
Error AppendToFileExclusively(const std::string& path, std::string_view bytes);

// Holds `path` open and locked as above until destroyed; for whoever needs to
// keep the file from others for a while (a test, another program).
class ExclusiveFile {
 public:
  explicit ExclusiveFile(const std::string& path);
  ExclusiveFile(const ExclusiveFile&) = delete;
  ExclusiveFile& operator=(const ExclusiveFile&) = delete;

  // Success when the file is open and locked, else why not ("open", "fstat",
  // "fcntl", "flock").
  const Error& error() const { return error_; }

 private:
  UniqueFd fd_;
  Error error_;
};

}  // namespace platform
