#include "platform/executable_path.h"

#include <cerrno>
#include <climits>

#include <unistd.h>

namespace platform {

Error ExecutablePath(std::string& path) {
  constexpr const char* kLink = "/proc/self/exe";
  char buffer[PATH_MAX];
  const ssize_t n = readlink(kLink, buffer, sizeof buffer);
  if (n < 0) return Error::FromErrno("readlink", kLink);
  // readlink does not say whether it cut the link; a full buffer may have been cut.
  if (static_cast<size_t>(n) == sizeof buffer) return Error(ENAMETOOLONG, "readlink", kLink);
  path.assign(buffer, static_cast<size_t>(n));
  return Error();
}

}  // namespace platform
