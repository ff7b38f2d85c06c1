#include "platform/shared_memory.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/fnv1a.h"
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

// One place an object may live, in the order looked at.
struct Place {
  std::string folder;
  bool inMemoryFolder = false;  // the folder of ours in /dev/shm
};

// Where the objects may live (see the header), in order; `make` creates the
// folder in /dev/shm when it is missing.
Error ObjectPlaces(bool make, std::vector<Place>& places) {
  places.clear();
  std::string runtime;
  if (Error err = EnsureRuntimeDir(runtime); !err.ok()) return err;
  if (!InMemory(runtime)) {
    const std::string memory = MemoryFolderOf(runtime);
    // A failure needs no report of its own: the folder is judged by what is
    // there, and anything else means the runtime folder.
    if (make) mkdir(memory.c_str(), 0700);
    if (IsPrivateFolder(memory)) places.push_back({memory, true});
  }
  places.push_back({std::move(runtime), false});
  return Error();
}

Error CheckName(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return Error(EINVAL, "open", name);
  return Error();
}

std::string PathIn(const Place& place, std::string_view name) { return place.folder + "/shm." + std::string(name); }

// Only an empty folder goes (ENOTEMPTY while other objects live in it); one
// that stays costs an inode and is used again next time.
void RemoveEmptyMemoryFolder(const Place& place) {
  if (place.inMemoryFolder) rmdir(place.folder.c_str());
}

// Opens the object in the first place that holds one. ENOENT, on the first
// place's file, when none does; any other failure ends the search, as the
// object is there but cannot be had.
Error OpenExisting(std::string_view name, const std::vector<Place>& places, UniqueFd& fd, std::string& path) {
  for (const Place& place : places) {
    path = PathIn(place, name);
    fd = UniqueFd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid()) return Error();
    if (errno != ENOENT) return Error::FromErrno("open", path);
  }
  path = PathIn(places.front(), name);
  return Error(ENOENT, "open", path);
}

// Sets the object to `size` bytes and reserves them all: memory that cannot
// be had is an error now, not a SIGBUS at the first touch of a page.
Error SizeAndReserve(int fd, std::size_t size, const std::string& path) {
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) return Error::FromErrno("ftruncate", path);
  if (size == 0) return Error();
  return Error(posix_fallocate(fd, 0, static_cast<off_t>(size)), "posix_fallocate", path);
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
  char name[48];
  std::snprintf(name, sizeof name, "/dev/shm/veltrad-%016llx", static_cast<unsigned long long>(Fnv1a64(runtimeDir)));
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
  if (Error err = CheckName(name); !err.ok()) return err;
  // Only this user's own processes can make or remove names in these
  // places, so a name that comes or goes between two looks is simply looked
  // for anew; a few tries are plenty.
  for (int tries = 0;; ++tries) {
    std::vector<Place> places;
    if (Error err = ObjectPlaces(true, places); !err.ok()) return err;
    UniqueFd fd;
    std::string path;
    // One left by an earlier run is taken over where it is, lines and all:
    // a failure leaves it as it is.
    const Error found = OpenExisting(name, places, fd, path);
    if (found.ok()) {
      // The folder made in /dev/shm above is not needed when it is elsewhere.
      if (path != PathIn(places.front(), name)) RemoveEmptyMemoryFolder(places.front());
      if (Error err = CheckPrivate(fd.get(), path); !err.ok()) return err;
      if (Error err = SizeAndReserve(fd.get(), size, path); !err.ok()) return err;
      fd_ = fd.release();
      name_ = std::move(path);
      existed_ = true;
      return Error();
    }
    if (found.code() != ENOENT) return found;
    // A new one goes to the first place with room for all of it.
    Error made;
    bool raced = false;
    for (const Place& place : places) {
      path = PathIn(place, name);
      fd = UniqueFd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd.valid()) {
        made = Error::FromErrno("open", path);
      } else if (made = CheckPrivate(fd.get(), path); made.ok()) {
        made = SizeAndReserve(fd.get(), size, path);
      }
      if (made.ok()) {
        fd_ = fd.release();
        name_ = std::move(path);
        existed_ = false;
        return Error();
      }
      // No half-made object stays behind. Only our own processes could
      // have removed it since, and then there is nothing left to remove.
      if (fd.valid()) unlink(path.c_str());
      // A name, or the folder in /dev/shm, that came or went since the look.
      raced = made.code() == EEXIST || made.code() == ENOENT;
      if (raced) break;
      RemoveEmptyMemoryFolder(place);
      // Any other failure would meet the next place too.
      if (made.code() != ENOSPC && made.code() != EDQUOT) return made;
    }
    if (!raced || tries == 3) return made;
  }
}

Error FileMapping::Open(std::string_view name) {
  // The handle held so far is given up as in the destructor.
  [[maybe_unused]] const Error ignored = Close();
  if (Error err = CheckName(name); !err.ok()) return err;
  std::vector<Place> places;
  if (Error err = ObjectPlaces(false, places); !err.ok()) return err;
  UniqueFd fd;
  std::string path;
  if (Error err = OpenExisting(name, places, fd, path); !err.ok()) return err;
  if (Error err = CheckPrivate(fd.get(), path); !err.ok()) return err;
  fd_ = fd.release();
  name_ = std::move(path);
  return Error();
}

bool FileMapping::StillNamed() const {
  struct stat held {};
  struct stat named {};
  if (fd_ < 0 || fstat(fd_, &held) != 0 || stat(name_.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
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
  if (Error err = CheckName(name); !err.ok()) return err;
  std::vector<Place> places;
  if (Error err = ObjectPlaces(false, places); !err.ok()) return err;
  // The object Open would find: the first place that holds one.
  for (const Place& place : places) {
    const std::string path = PathIn(place, name);
    if (unlink(path.c_str()) == 0) {
      RemoveEmptyMemoryFolder(place);
      return Error();
    }
    if (errno != ENOENT) return Error::FromErrno("unlink", path);
  }
  return Error(ENOENT, "unlink", PathIn(places.front(), name));
}

Error FileMappingPath(std::string_view name, std::string& path) {
  if (Error err = CheckName(name); !err.ok()) return err;
  std::vector<Place> places;
  if (Error err = ObjectPlaces(false, places); !err.ok()) return err;
  for (const Place& place : places) {
    path = PathIn(place, name);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) return Error();
  }
  path = PathIn(places.front(), name);
  return Error();
}

}  // namespace platform
