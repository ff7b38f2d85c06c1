/*
 * Opens a log file, remembers its identity and maps its bytes, and later tells how the file at
 * that name has changed. Open() and Look() both open through OpenFd(), which follows the owner
 * rule kept in owner_, and Adopt() takes over a newly opened file. Look() compares a fresh
 * identity with the kept one to choose between mapping the open file anew and adopting another.
 */
#include "server/history/day_file.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>

#include "platform/checked_open.h"

namespace server::history {

std::string_view FileChangeText(FileChange change) {
  switch (change) {
    case FileChange::Same: return "unchanged";
    case FileChange::Grown: return "grown";
    case FileChange::CutShort: return "cut short";
    case FileChange::Replaced: return "replaced by another file";
    case FileChange::Unreadable: return "can no longer be opened";
  }
  // Reached only by a value outside the enum.
  return "unchanged";
}

std::string OpenFailureText(const platform::Error& err) {
  if (platform::IsRefusedFile(err)) {
    if (err.code() == ELOOP) return err.path() + " is a symbolic link; not opened";
    if (err.code() == EPERM) return err.path() + " belongs to another user; not opened";
    const std::string reason = platform::RefusalReason(err, 0);
    // Without a reason in words, the failed call's own description below is used.
    if (!reason.empty()) return err.path() + " " + reason;
  }
  return err.Describe();
}

platform::Error DayFile::OpenFd(const std::string& path, platform::UniqueFd& fd) const {
  if (owner_ == FileOwner::Any) return platform::OpenReadableFile(path, fd);
  return platform::OpenOwnFile(path, O_RDONLY, 0, fd);
}

platform::Error DayFile::Open(const std::string& path, FileOwner owner) {
  owner_ = owner;
  platform::UniqueFd fd;
  if (platform::Error err = OpenFd(path, fd); !err.ok()) return err;
  return Adopt(std::move(fd), path);
}

// Everything is built in locals and moved in last, so a failure leaves the members as they were.
// Look() relies on this to keep the old file when the new one cannot be mapped.
platform::Error DayFile::Adopt(platform::UniqueFd fd, const std::string& path) {
  platform::FileIdentity identity;
  if (platform::Error err = platform::IdentifyFile(fd, path, identity); !err.ok()) return err;
  platform::MappedFile map;
  if (platform::Error err = map.Map(fd, identity.size, path); !err.ok()) return err;
  path_ = path;
  fd_ = std::move(fd);
  identity_ = identity;
  map_ = std::move(map);
  return platform::Error();
}

// Maps `reserve` bytes where Adopt() maps the file's size. Readers must stay within the bytes
// already written, since pages past the file's end fault.
platform::Error DayFile::AdoptSpool(platform::UniqueFd fd, const std::string& path, std::uint64_t reserve) {
  platform::FileIdentity identity;
  if (platform::Error err = platform::IdentifyFile(fd, path, identity); !err.ok()) return err;
  platform::MappedFile map;
  if (platform::Error err = map.Map(fd, reserve, path); !err.ok()) return err;
  path_ = path;
  fd_ = std::move(fd);
  identity_ = identity;
  map_ = std::move(map);
  return platform::Error();
}

FileChange DayFile::Look(std::string& why) {
  why.clear();
  platform::UniqueFd now;
  if (platform::Error err = OpenFd(path_, now); !err.ok()) {
    why = OpenFailureText(err);
    return FileChange::Unreadable;
  }
  platform::FileIdentity identity;
  if (platform::Error err = platform::IdentifyFile(now, path_, identity); !err.ok()) {
    why = err.Describe();
    return FileChange::Unreadable;
  }
  if (!identity.SameFile(identity_)) {
    const std::string path = path_;
    if (platform::Error err = Adopt(std::move(now), path); !err.ok()) {
      why = err.Describe();
      return FileChange::Unreadable;
    }
    return FileChange::Replaced;
  }
  if (identity.size == identity_.size) return FileChange::Same;
  // With 500 bytes known, 800 found is Grown and 200 is CutShort.
  const FileChange change = identity.size > identity_.size ? FileChange::Grown : FileChange::CutShort;
  // The old mapping goes first: past the new end its pages would fault.
  map_.Unmap();
  identity_.size = identity.size;
  if (platform::Error err = map_.Map(fd_, identity.size, path_); !err.ok()) {
    // Nothing is mapped now; a known size of 0 makes the next look that finds bytes report Grown
    // and map them.
    identity_.size = 0;
    why = err.Describe();
    return FileChange::Unreadable;
  }
  return change;
}

}  // namespace server::history
