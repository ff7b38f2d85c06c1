#include "platform/checked_open.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Opens with `flags` plus O_NONBLOCK and O_CLOEXEC, retrying after a signal.
Error OpenNonBlocking(const std::string& path, int flags, unsigned mode, UniqueFd& fd) {
  do {
    fd.reset(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode)));
  } while (!fd.valid() && errno == EINTR);
  return fd.valid() ? Error() : Error::FromErrno("open", path);
}

// Success when `fd` is a regular file (and, with `owner`, one of that user).
Error CheckRegular(const UniqueFd& fd, const std::string& path, const uid_t* owner) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Error::FromErrno("fstat", path);
  if (S_ISDIR(st.st_mode)) return Error(EISDIR, "fstat", path);
  if (!S_ISREG(st.st_mode)) return Error(ENXIO, "fstat", path);
  if (owner != nullptr && st.st_uid != *owner) return Error(EPERM, "fstat", path);
  return Error();
}

// "4 MiB" for a whole number of MiB or KiB, else the bytes: "1000 bytes".
std::string SizeText(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = kKiB * kKiB;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// The open of OpenOwnFile and OpenReadableFile: no link, no wait, a regular
// file (with `owner`, of that user), blocking again.
Error OpenNoLink(const std::string& path, int flags, unsigned mode, const uid_t* owner, UniqueFd& fd) {
  UniqueFd opened;
  if (Error err = OpenNonBlocking(path, flags | O_NOFOLLOW, mode, opened); !err.ok()) {
    // A link another user planted in a sticky folder is refused with EACCES
    // before O_NOFOLLOW is asked; it is a link all the same.
    struct stat st;
    if (err.code() == EACCES && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return Error(ELOOP, "open", path);
    }
    return err;
  }
  if (Error err = CheckRegular(opened, path, owner); !err.ok()) return err;
  // O_NONBLOCK only kept the open from waiting; writes to a regular file
  // ignore it, but a descriptor handed on should be what its caller asked for.
  const int now = ::fcntl(opened.get(), F_GETFL);
  if (now < 0 || ::fcntl(opened.get(), F_SETFL, now & ~O_NONBLOCK) != 0) return Error::FromErrno("fcntl", path);
  fd = std::move(opened);
  return Error();
}

}  // namespace

Error OpenOwnFile(const std::string& path, int flags, unsigned mode, UniqueFd& fd) {
  const uid_t self = ::geteuid();
  return OpenNoLink(path, flags, mode, &self, fd);
}

Error OpenReadableFile(const std::string& path, UniqueFd& fd) { return OpenNoLink(path, O_RDONLY, 0, nullptr, fd); }

Error OpenRegularFile(const std::string& path, UniqueFd& fd) {
  UniqueFd opened;
  if (Error err = OpenNonBlocking(path, O_RDONLY, 0, opened); !err.ok()) return err;
  if (Error err = CheckRegular(opened, path, nullptr); !err.ok()) return err;
  fd = std::move(opened);
  return Error();
}

Error ReadRegularFile(const std::string& path, std::size_t limit, std::string& content) {
  UniqueFd fd;
  if (Error err = OpenRegularFile(path, fd); !err.ok()) return err;
  std::string read;
  char buffer[8192];
  // One byte past the limit tells a file of exactly `limit` bytes from a larger one.
  while (read.size() <= limit) {
    const std::size_t want = std::min(sizeof buffer, limit + 1 - read.size());
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("read", path);
    }
    if (n == 0) {
      content = std::move(read);
      return Error();
    }
    read.append(buffer, static_cast<std::size_t>(n));
  }
  return Error(EFBIG, "read", path);
}

std::string RefusalReason(const Error& err, std::size_t limit) {
  switch (err.code()) {
    case EISDIR: return "is a folder";
    case EFBIG: return "is larger than " + SizeText(limit);
    case ENXIO: {
      struct stat st;
      if (::stat(err.path().c_str(), &st) != 0) return "is not a regular file";
      if (S_ISFIFO(st.st_mode)) return "is a FIFO, not a regular file";
      if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device, not a regular file";
      if (S_ISSOCK(st.st_mode)) return "is a socket, not a regular file";
      return "is not a regular file";
    }
    default: return {};
  }
}

bool IsRefusedFile(const Error& err) {
  const int code = err.code();
  if (std::strcmp(err.call(), "open") == 0) return code == ELOOP || code == ENXIO || code == EISDIR;
  if (std::strcmp(err.call(), "fstat") == 0) return code == EISDIR || code == ENXIO || code == EPERM;
  return false;
}

}  // namespace platform
