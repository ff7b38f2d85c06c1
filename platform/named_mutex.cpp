#include "platform/named_mutex.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>

#include "platform/runtime_dir.h"

namespace platform {

namespace {

int FlockNoWait(int fd, int operation) {
  int rc;
  do rc = flock(fd, operation | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

}  // namespace

bool IsNamedMutexHeld(std::string_view name) {
  std::string path;
  if (RuntimePath(name, path) != 0) return false;
  // No O_CREAT: a name that was never created is not held.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return false;
  // A shared lock is refused exactly while someone holds the exclusive one.
  const int err = FlockNoWait(fd.get(), LOCK_SH);
  if (err == 0) flock(fd.get(), LOCK_UN);
  return err == EWOULDBLOCK;
}

int NamedMutex::Create(std::string_view name, NamedMutex& mutex) {
  std::string path;
  if (int err = RuntimePath(name, path); err != 0) return err;
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return errno;
  if (int err = FlockNoWait(fd.get(), LOCK_EX); err != 0) return err;
  mutex.fd_ = std::move(fd);
  return 0;
}

}  // namespace platform
