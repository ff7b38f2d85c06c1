#include "platform/named_mutex.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>

#include "platform/runtime_dir.h"

namespace platform {

namespace {

Error FlockNoWait(int fd, int operation, const std::string& path) {
  int rc;
  do rc = flock(fd, operation | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? Error() : Error::FromErrno("flock", path);
}

}  // namespace

bool IsNamedMutexHeld(std::string_view name) {
  std::string path;
  // Errors read as "not held" (see the header).
  if (!RuntimePath(name, path).ok()) return false;
  // No O_CREAT: a name that was never created is not held.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return false;
  // A shared lock is refused exactly while someone holds the exclusive one.
  const Error err = FlockNoWait(fd.get(), LOCK_SH, path);
  // Should the unlock fail, closing the descriptor below drops the lock anyway.
  if (err.ok()) flock(fd.get(), LOCK_UN);
  return err.code() == EWOULDBLOCK;
}

Error NamedMutex::Create(std::string_view name, NamedMutex& mutex) {
  std::string path;
  if (Error err = RuntimePath(name, path); !err.ok()) return err;
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return Error::FromErrno("open", path);
  if (Error err = FlockNoWait(fd.get(), LOCK_EX, path); !err.ok()) return err;
  mutex.fd_ = std::move(fd);
  return Error();
}

}  // namespace platform
