#include "platform/shared_memory.h"

#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/runtime_dir.h"

namespace platform {
namespace {

// Accepts an object only when it is ours and nobody else may touch it.
int CheckPrivate(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if (st.st_uid != geteuid()) return EPERM;
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && fchmod(fd, 0600) != 0) return errno;
  return 0;
}

}  // namespace

FileMapping::~FileMapping() { Close(); }

FileMapping::FileMapping(FileMapping&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int FileMapping::Create(std::string_view name, std::size_t size) {
  Close();
  std::string dir;
  if (int err = EnsureRuntimeDir(dir); err != 0) return err;
  const std::string shmName = SharedMemoryName(name);
  int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int err = CheckPrivate(fd);
  if (err == 0 && ftruncate(fd, static_cast<off_t>(size)) != 0) err = errno;
  if (err != 0) {
    ::close(fd);
    return err;
  }
  fd_ = fd;
  return 0;
}

int FileMapping::Open(std::string_view name) {
  Close();
  const std::string shmName = SharedMemoryName(name);
  int fd = shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  if (int err = CheckPrivate(fd); err != 0) {
    ::close(fd);
    return err;
  }
  fd_ = fd;
  return 0;
}

int FileMapping::Close() {
  if (fd_ < 0) return 0;
  const int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0 ? 0 : errno;
}

MappedView::~MappedView() { Unmap(); }

MappedView::MappedView(MappedView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
  if (this != &other) {
    Unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

int MappedView::Map(const FileMapping& mapping) {
  Unmap();
  if (!mapping.valid()) return EBADF;
  struct stat st {};
  if (fstat(mapping.fd(), &st) != 0) return errno;
  if (st.st_size <= 0) return EINVAL;
  const auto size = static_cast<std::size_t>(st.st_size);
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, mapping.fd(), 0);
  if (data == MAP_FAILED) return errno;
  data_ = data;
  size_ = size;
  return 0;
}

int MappedView::Unmap() {
  if (data_ == nullptr) return 0;
  void* data = std::exchange(data_, nullptr);
  const std::size_t size = std::exchange(size_, 0);
  return munmap(data, size) == 0 ? 0 : errno;
}

int UnlinkFileMapping(std::string_view name) {
  const std::string shmName = SharedMemoryName(name);
  return shm_unlink(shmName.c_str()) == 0 ? 0 : errno;
}

}  // namespace platform
