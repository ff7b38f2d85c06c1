#include "platform/shared_memory.h"

#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/runtime_dir.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// Accepts an object only when it is ours and nobody else may touch it.
Error CheckPrivate(int fd, const std::string& shmName) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Error::FromErrno("fstat", shmName);
  if (st.st_uid != geteuid()) return Error(EPERM, "fstat", shmName);
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && fchmod(fd, 0600) != 0) return Error::FromErrno("fchmod", shmName);
  return Error();
}

}  // namespace

FileMapping::~FileMapping() {
  // Nobody is left to tell, and closing a shared-memory descriptor loses no
  // data: what was written went to the memory, not through the descriptor.
  [[maybe_unused]] const Error ignored = Close();
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    // As in the destructor: the handle given up has nothing left to lose.
    [[maybe_unused]] const Error ignored = Close();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

Error FileMapping::Create(std::string_view name, std::size_t size) {
  // The handle held so far is given up as in the destructor.
  [[maybe_unused]] const Error ignored = Close();
  std::string dir;
  if (Error err = EnsureRuntimeDir(dir); !err.ok()) return err;
  std::string shmName = SharedMemoryName(name);
  // A new object first, so that the caller learns whether one was left
  // behind; an object that goes between the two opens is simply made anew.
  bool existed = false;
  UniqueFd fd;
  while (!fd.valid()) {
    fd = UniqueFd(shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.valid()) break;
    if (errno != EEXIST) return Error::FromErrno("shm_open", shmName);
    fd = UniqueFd(shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0));
    if (!fd.valid() && errno != ENOENT) return Error::FromErrno("shm_open", shmName);
    existed = fd.valid();
  }
  if (Error err = CheckPrivate(fd.get(), shmName); !err.ok()) return err;
  if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return Error::FromErrno("ftruncate", shmName);
  fd_ = fd.release();
  name_ = std::move(shmName);
  existed_ = existed;
  return Error();
}

Error FileMapping::Open(std::string_view name) {
  // The handle held so far is given up as in the destructor.
  [[maybe_unused]] const Error ignored = Close();
  std::string shmName = SharedMemoryName(name);
  UniqueFd fd(shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0));
  if (!fd.valid()) return Error::FromErrno("shm_open", shmName);
  if (Error err = CheckPrivate(fd.get(), shmName); !err.ok()) return err;
  fd_ = fd.release();
  name_ = std::move(shmName);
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
  const std::string shmName = SharedMemoryName(name);
  return shm_unlink(shmName.c_str()) == 0 ? Error() : Error::FromErrno("shm_unlink", shmName);
}

}  // namespace platform
