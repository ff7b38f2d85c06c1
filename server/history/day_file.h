// One day file opened for reading: only the file the server itself wrote at
// that name, mapped for the lines' bytes.
//
// The open takes no symbolic link, no FIFO or device (and never waits for
// one), and no file of another user: what someone else put into a shared log
// folder is refused with words that say so (platform/checked_open.h). A
// viewer of another user's folder (FileOwner::Any) takes the regular files
// of any owner that it may read, still no link, FIFO or device. The
// mapping covers the size the file had when it was last looked at (Open,
// Look); bytes the server appended later are mapped by the next Look.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/mapped_file.h"
#include "platform/unique_fd.h"

namespace server::history {

// What a look at the file found, compared with what was known of it.
enum class FileChange {
  Same,        // as it was
  Grown,       // longer: the same file, appended to
  CutShort,    // shorter: the same file, truncated
  Replaced,    // another file has the name now (renamed over it): that one is taken
  Unreadable,  // the name cannot be opened now (removed, refused): what was known stays
};

// "unchanged", "grown", "cut short", "replaced by another file", "can no
// longer be opened".
std::string_view FileChangeText(FileChange change);

// The words for a refused or failed open of `err` (OpenOwnFile's errors):
// "<path> is a symbolic link; not opened", "<path> belongs to another user;
// not opened", "<path> is a FIFO, not a regular file", or the failed call's
// own Describe().
std::string OpenFailureText(const platform::Error& err);

// Whose day files are opened: the server's own (the user's own folder), or
// those of any owner (a folder another user writes, only read here).
enum class FileOwner { Self, Any };

class DayFile {
 public:
  DayFile() = default;

  // Opens and maps `path` read-only; on failure nothing is held. `owner`
  // holds for the looks after it too.
  platform::Error Open(const std::string& path, FileOwner owner = FileOwner::Self);

  // Takes `fd`, a file without a name that the caller writes (a compressed
  // day inflated), with `path` for the words about it, and maps `reserve`
  // bytes of it ahead of what it holds: what is written later shows in the
  // mapping, whose place stays. size() is `reserve` then, not the bytes
  // written; Look is never called on it.
  platform::Error AdoptSpool(platform::UniqueFd fd, const std::string& path, std::uint64_t reserve);

  // Looks at the name and the open file again. Grown and CutShort map the
  // file anew at its new size; Replaced opens and maps the file now at the
  // name; Unreadable keeps the file open as it was (its words in `why`).
  // Views into data() taken before a look that changed something are gone.
  FileChange Look(std::string& why);

  bool open() const { return fd_.valid(); }
  const std::string& path() const { return path_; }
  // The bytes mapped: the file as it was at the last look.
  std::uint64_t size() const { return map_.size(); }
  const char* data() const { return map_.data(); }
  std::string_view Bytes(std::uint64_t offset, std::uint64_t length) const {
    return {map_.data() + offset, static_cast<std::size_t>(length)};
  }
  const platform::UniqueFd& fd() const { return fd_; }

 private:
  platform::Error Adopt(platform::UniqueFd fd, const std::string& path);
  platform::Error OpenFd(const std::string& path, platform::UniqueFd& fd) const;

  std::string path_;
  FileOwner owner_ = FileOwner::Self;
  platform::UniqueFd fd_;
  platform::FileIdentity identity_;
  platform::MappedFile map_;
};

}  // namespace server::history
