#include "platform/whole_file.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/append_file.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Error WriteFileWhole(const std::string& path, std::string_view content, unsigned mode, WholeFileSync sync) {
  const std::string folder = FolderOf(path);
  // A hidden name with another ending: programs that read every "*.desktop"
  // (or whatever the real name ends in) of the folder never take it.
  const std::string stem = folder + "/." + BaseOf(path) + "." + std::to_string(getpid()) + "-";
  static std::atomic<unsigned> counter{0};
  std::string temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    temp = stem + std::to_string(counter++) + ".tmp";
    fd.reset(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode)));
    if (!fd.valid() && errno != EEXIST) return Error::FromErrno("open", temp);
  }
  if (!fd.valid()) return Error(EEXIST, "open", temp);

  std::size_t written = 0;
  Error err = WriteAll(fd, content, written);
  if (!err.ok()) err = Error(err.code(), err.call(), temp);
  if (err.ok() && sync == WholeFileSync::ToDisk && fsync(fd.get()) != 0) err = Error::FromErrno("fsync", temp);
  if (Error closed = CloseFile(fd); err.ok() && !closed.ok()) err = Error(closed.code(), closed.call(), temp);
  if (err.ok() && rename(temp.c_str(), path.c_str()) != 0) err = Error::FromErrno("rename", path);
  if (!err.ok()) {
    // The error in hand is the one to report; a temporary file that stays
    // behind all the same is hidden and never read.
    unlink(temp.c_str());
    return err;
  }
  if (sync == WholeFileSync::NoSync) return Error();
  // The rename is durable once the folder is synced.
  return SyncFolder(folder);
}

Error TouchFile(const std::string& path) {
  if (utimensat(AT_FDCWD, path.c_str(), nullptr, 0) != 0) return Error::FromErrno("utimensat", path);
  return Error();
}

Error SyncFolder(const std::string& folder) {
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return Error::FromErrno("open", folder);
  if (fsync(dir.get()) != 0 && errno != EINVAL) return Error::FromErrno("fsync", folder);
  return Error();
}

Error RemoveName(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return Error();
  return Error::FromErrno("unlink", path);
}

Error NameExists(const std::string& path, bool& exists) {
  struct stat st {};
  exists = lstat(path.c_str(), &st) == 0;
  if (exists || errno == ENOENT || errno == ENOTDIR) return Error();
  return Error::FromErrno("lstat", path);
}

}  // namespace platform
