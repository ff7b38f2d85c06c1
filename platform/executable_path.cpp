#include "platform/executable_path.h"

#include <cerrno>
#include <climits>

#include <unistd.h>

namespace platform {

int ExecutablePath(std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0) return errno;
  // readlink does not say whether it cut the link; a full buffer may have been cut.
  if (static_cast<size_t>(n) == sizeof buffer) return ENAMETOOLONG;
  path.assign(buffer, static_cast<size_t>(n));
  return 0;
}

}  // namespace platform
