#include "platform/unique_fd.h"

#include <unistd.h>

namespace platform {

void UniqueFd::reset(int fd) {
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  // Its result is not looked at: whoever must hear of a write that failed late
  // closes with CloseFile (append_file.h) instead; for sockets, lock files,
  // files only read and files given up after an error, a failed close loses
  // nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace platform
