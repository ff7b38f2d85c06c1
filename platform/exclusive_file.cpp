#include "platform/exclusive_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace platform {

namespace {

// The descriptor of `path`, open for writing and locked, or -1 with errno set.
int OpenExclusively(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) return -1;
  int rc;
  do rc = flock(fd.get(), LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? fd.release() : -1;
}

}  // namespace

int AppendToFileExclusively(const std::string& path, std::string_view bytes) {
  UniqueFd fd(OpenExclusively(path));
  if (!fd.valid()) return errno;
  if (lseek(fd.get(), 0, SEEK_END) < 0) return errno;
  while (!bytes.empty()) {
    const ssize_t n = write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

ExclusiveFile::ExclusiveFile(const std::string& path) : fd_(OpenExclusively(path)) {
  if (!fd_.valid()) error_ = errno;
}

}  // namespace platform
