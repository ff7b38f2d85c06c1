#include "platform/shared_memory.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/runtime_dir.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

bool InMemory(const std::string& folder) {
  struct statfs fs {};
  return statfs(folder.c_str(), &fs) == 0 && (fs.f_type == static_cast<decltype(fs.f_type)>(TMPFS_MAGIC) ||
                                              fs.f_type == static_cast<decltype(fs.f_type)>(RAMFS_MAGIC));
}

bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  // lstat: a link planted in /dev/shm must not lead us elsewhere.
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Where the objects live (see the header); `make` creates the folder in
// /dev/shm when it is missing. `inMemoryFolder` tells whether that folder
// was chosen.
Error ObjectFolder(bool make, std::string& folder, bool& inMemoryFolder) {
  inMemoryFolder = false;
  if (Error err = EnsureRuntimeDir(folder); !err.ok()) return err;
  if (InMemory(folder)) return Error();
  const std::string memory = MemoryFolderOf(folder);
  // A failure needs no report of its own: the folder is judged by what is
  // there, and anything else means the runtime folder.
  if (make) mkdir(memory.c_str(), 0700);
  if (IsPrivateFolder(memory)) {
    folder = memory;
    inMemoryFolder = true;
  }
  return Error();
}

Error ObjectPath(std::string_view name, bool make, std::string& path, bool& inMemoryFolder) {
  if (name.empty() || name.find('/') != std::string_view::npos) return Error(EINVAL, "open", name);
  if (Error err = ObjectFolder(make, path, inMemoryFolder); !err.ok()) return err;
  path += "/shm.";
  path += name;
  return Error();
}

// Accepts an object only when it is a regular file of ours that nobody else
// may touch. Only we can create names in its folder, so anything else there
// is a mistake of ours, but one that must not be mapped.
Error CheckPrivate(int fd, const std::string& path) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Error::FromErrno("fstat", path);
  if (!S_ISREG(st.st_mode)) return Error(EINVAL, "fstat", path);
  if (st.st_uid != geteuid()) return Error(EPERM, "fstat", path);
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && fchmod(fd, 0600) != 0) return Error::FromErrno("fchmod", path);
  return Error();
}

}  // namespace

std::string MemoryFolderOf(const std::string& runtimeDir) {
  // FNV-1a over the folder's path: short, stable and good enough to keep two
  // runtime folders apart. No user id: the runtime folder's path names its
  // user already, and a name only this user can hold needs no more.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : runtimeDir) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char name[48];
  std::snprintf(name, sizeof name, "/dev/shm/veltrad-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

FileMapping::~FileMapping() {
  // Nobody is left to tell, and closing the descriptor loses no data: what
  // was written went to the mapped memory, not through the descriptor.
  [[maybe_unused]] const Error ignored = Close();
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      existed_(std::exchange(other.existed_, false)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    // As in the destructor: the handle given up has nothing left to lose.
    [[maybe_unused]] const Error ignored = Close();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    existed_ = std::exchange(other.existed_, false);
  }
  return *this;
}

Error FileMapping::Create(std::string_view name, std::size_t size) {
  // The handle held so far is given up as in the destructor.
  [[maybe_unused]] const Error ignored = Close();
  // A new file first, so that the caller learns whether one was left
  // behind. A file (or the folder in /dev/shm) that goes between two opens
  // is simply looked for anew; a few tries are plenty, as only this user's
  // own processes can remove them.
  std::string path;
  bool existed = false;
  UniqueFd fd;
  for (int tries = 0; !fd.valid(); ++tries) {
    bool inMemoryFolder = false;
    if (Error err = ObjectPath(name, true, path, inMemoryFolder); !err.ok()) return err;
    fd = UniqueFd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.valid()) break;
    if (errno == EEXIST) {
      fd = UniqueFd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
      existed = fd.valid();
    }
    if (!fd.valid() && (errno != ENOENT || tries == 3)) return Error::FromErrno("open", path);
  }
  if (Error err = CheckPrivate(fd.get(), path); !err.ok()) return err;
  if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return Error::FromErrno("ftruncate", path);
  fd_ = fd.release();
  name_ = std::move(path);
  existed_ = existed;
  return Error();
}

Error FileMapping::Open(std::string_view name) {
  // The handle held so far is given up as in the destructor.
  [[maybe_unused]] const Error ignored = Close();
  std::string path;
  bool inMemoryFolder = false;
  if (Error err = ObjectPath(name, false, path, inMemoryFolder); !err.ok()) return err;
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return Error::FromErrno("open", path);
  if (Error err = CheckPrivate(fd.get(), path); !err.ok()) return err;
  fd_ = fd.release();
  name_ = std::move(path);
  return Error();
}

Error FileMapping::Close() {
  if (fd_ < 0) return Error();
  const int fd = std::exchange(fd_, -1);
  const std::string name = std::exchange(name_, {});
  return ::close(fd) == 0 ? Error() : Error::FromErrno("close", name);
}

MappedView::~MappedView() {
  // munmap of a view we mapped fails only for arguments we never give it,
  // and nobody is left to tell.
  [[maybe_unused]] const Error ignored = Unmap();
}

MappedView::MappedView(MappedView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
  if (this != &other) {
    // As in the destructor.
    [[maybe_unused]] const Error ignored = Unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Error MappedView::Map(const FileMapping& mapping) {
  // The view held so far is given up as in the destructor.
  [[maybe_unused]] const Error ignored = Unmap();
  // mmap itself would answer EBADF for no descriptor and EINVAL for no bytes.
  if (!mapping.valid()) return Error(EBADF, "mmap", mapping.name());
  struct stat st {};
  if (fstat(mapping.fd(), &st) != 0) return Error::FromErrno("fstat", mapping.name());
  if (st.st_size <= 0) return Error(EINVAL, "mmap", mapping.name());
  const auto size = static_cast<std::size_t>(st.st_size);
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, mapping.fd(), 0);
  if (data == MAP_FAILED) return Error::FromErrno("mmap", mapping.name());
  data_ = data;
  size_ = size;
  return Error();
}

Error MappedView::Unmap() {
  if (data_ == nullptr) return Error();
  void* data = std::exchange(data_, nullptr);
  const std::size_t size = std::exchange(size_, 0);
  return munmap(data, size) == 0 ? Error() : Error::FromErrno("munmap");
}

Error UnlinkFileMapping(std::string_view name) {
  std::string path;
  bool inMemoryFolder = false;
  if (Error err = ObjectPath(name, false, path, inMemoryFolder); !err.ok()) return err;
  if (unlink(path.c_str()) != 0) return Error::FromErrno("unlink", path);
  if (inMemoryFolder) {
    // Only an empty folder goes (ENOTEMPTY while other objects live in it);
    // one that stays costs an inode and is used again next time.
    rmdir(path.substr(0, path.rfind('/')).c_str());
  }
  return Error();
}

Error FileMappingPath(std::string_view name, std::string& path) {
  bool inMemoryFolder = false;
  return ObjectPath(name, false, path, inMemoryFolder);
}

}  // namespace platform
