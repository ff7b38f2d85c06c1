#include "platform/exclusive_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/append_file.h"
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
  if (int err = SeekToEnd(fd); err != 0) return err;
  std::size_t written = 0;
  return WriteAll(fd, bytes, written);
}

ExclusiveFile::ExclusiveFile(const std::string& path) : fd_(OpenExclusively(path)) {
  if (!fd_.valid()) error_ = errno;
}

}  // namespace platform
