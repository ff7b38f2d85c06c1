#include "platform/append_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/checked_open.h"

namespace platform {

Error CreateFolders(const std::string& folder, unsigned mode) {
  // Each prefix that ends before a '/' is a parent; "" (the root) and the
  // prefixes that end in '/' themselves (repeated slashes) are skipped.
  std::string part;
  part.reserve(folder.size());
  for (std::size_t i = 0; i <= folder.size(); ++i) {
    if ((i == folder.size() || folder[i] == '/') && !part.empty() && part.back() != '/') {
      if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) == 0) {
        // mkdir's mode passes through the umask; a folder made here gets `mode` whatever it is.
        if (::chmod(part.c_str(), static_cast<mode_t>(mode)) != 0) return Error::FromErrno("chmod", part);
      } else if (errno != EEXIST) {
        return Error::FromErrno("mkdir", part);
      }
    }
    if (i < folder.size()) part += folder[i];
  }
  return Error();
}

Error FolderWritableByOthers(const std::string& folder, bool& writable, unsigned& mode) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return Error::FromErrno("stat", folder);
  mode = static_cast<unsigned>(st.st_mode) & 07777;
  writable = (mode & (S_IWGRP | S_IWOTH)) != 0;
  return Error();
}

Error OpenFileForAppend(const std::string& path, UniqueFd& fd, unsigned mode) {
  return OpenOwnFile(path, O_WRONLY | O_CREAT | O_APPEND, mode, fd);
}

Error SeekToEnd(const UniqueFd& fd) {
  if (!fd.valid()) return Error(EBADF, "lseek");
  return ::lseek(fd.get(), 0, SEEK_END) < 0 ? Error::FromErrno("lseek") : Error();
}

namespace {

// Writes `first` and then `second` with writev, going on after short writes;
// errors name `call`.
Error WriteParts(const UniqueFd& fd, std::string_view first, std::string_view second, std::size_t& written,
                 const char* call) {
  written = 0;
  if (!fd.valid()) return Error(EBADF, call);
  const std::size_t total = first.size() + second.size();
  while (written < total) {
    // What is left: the rest of `first`, if any, and of `second`.
    iovec parts[2];
    int count = 0;
    if (written < first.size()) {
      parts[count++] = {const_cast<char*>(first.data() + written), first.size() - written};
    }
    const std::size_t inSecond = written > first.size() ? written - first.size() : 0;
    if (inSecond < second.size()) {
      parts[count++] = {const_cast<char*>(second.data() + inSecond), second.size() - inSecond};
    }
    const ssize_t n = ::writev(fd.get(), parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(call);
    }
    // A regular file that takes nothing without an error would loop forever.
    if (n == 0) return Error(EIO, call);
    written += static_cast<std::size_t>(n);
  }
  return Error();
}

}  // namespace

Error WriteAll(const UniqueFd& fd, std::string_view data, std::size_t& written) {
  return WriteParts(fd, data, {}, written, "write");
}

Error WriteAll(const UniqueFd& fd, std::string_view first, std::string_view second, std::size_t& written) {
  return WriteParts(fd, first, second, written, "writev");
}

Error WriteAllAt(const UniqueFd& fd, std::uint64_t offset, std::string_view data, std::size_t& written,
                 const std::string& path) {
  written = 0;
  while (written < data.size()) {
    const ssize_t n =
        ::pwrite(fd.get(), data.data() + written, data.size() - written, static_cast<off_t>(offset + written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("write", path);
    }
    // A regular file that takes nothing without an error would loop forever.
    if (n == 0) return Error(EIO, "write", path);
    written += static_cast<std::size_t>(n);
  }
  return Error();
}

Error CloseFile(UniqueFd& fd) {
  if (!fd.valid()) return Error(EBADF, "close");
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  return ::close(fd.release()) == 0 ? Error() : Error::FromErrno("close");
}

}  // namespace platform
