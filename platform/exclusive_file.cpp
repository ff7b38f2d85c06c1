#include "platform/exclusive_file.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/append_file.h"
#include "platform/checked_open.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

// Opens `path` for writing and locks it; `fd` holds it on success.
Error OpenExclusively(const std::string& path, UniqueFd& fd) {
  UniqueFd opened;
  if (Error err = OpenOwnFile(path, O_WRONLY | O_CREAT, 0600, opened); !err.ok()) return err;
  int rc;
  do rc = flock(opened.get(), LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return Error::FromErrno("flock", path);
  fd = std::move(opened);
  return Error();
}

}  // namespace

Error AppendToFileExclusively(const std::string& path, std::string_view bytes) {
  UniqueFd fd;
  if (Error err = OpenExclusively(path, fd); !err.ok()) return err;
  // The steps on the descriptor know no path; the report should.
  if (Error err = SeekToEnd(fd); !err.ok()) return Error(err.code(), err.call(), path);
  std::size_t written = 0;
  if (Error err = WriteAll(fd, bytes, written); !err.ok()) return Error(err.code(), err.call(), path);
  return Error();
}

ExclusiveFile::ExclusiveFile(const std::string& path) : error_(OpenExclusively(path, fd_)) {}

}  // namespace platform
