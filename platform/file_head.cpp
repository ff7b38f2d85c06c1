#include "platform/file_head.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace platform {

Error ReadFileHead(const std::string& path, std::span<char> buffer, std::size_t& read) {
  UniqueFd fd;
  do {
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  } while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) return Error::FromErrno("open", path);

  ssize_t n;
  do {
    n = ::read(fd.get(), buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Error::FromErrno("read", path);
  read = static_cast<size_t>(n);
  return Error();
}

}  // namespace platform
