#include "platform/file_head.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace platform {

int ReadFileHead(const std::string& path, std::span<char> buffer, std::size_t& read, const char*& step) {
  step = "open";
  UniqueFd fd;
  do {
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  } while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) return errno;

  step = "read";
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  read = static_cast<size_t>(n);
  return 0;
}

}  // namespace platform
