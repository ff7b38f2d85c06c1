#include "platform/file_head.h"

#include <cerrno>

#include <unistd.h>

#include "platform/checked_open.h"
#include "platform/unique_fd.h"

namespace platform {

Error ReadFileHead(const std::string& path, std::span<char> buffer, std::size_t& read) {
  UniqueFd fd;
  // Only a regular file: a FIFO would hold the open (and then the read) until
  // something writes to it, and a device has no beginning to read.
  if (Error err = OpenRegularFile(path, fd); !err.ok()) return err;

  ssize_t n;
  do {
    n = ::read(fd.get(), buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Error::FromErrno("read", path);
  read = static_cast<size_t>(n);
  return Error();
}

}  // namespace platform
