#include "platform/mapped_file.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

Error IdentifyFile(const UniqueFd& fd, const std::string& path, FileIdentity& identity) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::FromErrno("fstat", path);
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.inode = static_cast<std::uint64_t>(st.st_ino);
  identity.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return Error();
}

MappedFile::~MappedFile() { Unmap(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    Unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Error MappedFile::Map(const UniqueFd& fd, std::uint64_t size, const std::string& path) {
  Unmap();
  if (size == 0) return Error();
  void* data = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd.get(), 0);
  if (data == MAP_FAILED) return Error::FromErrno("mmap", path);
  data_ = static_cast<const char*>(data);
  size_ = size;
  return Error();
}

void MappedFile::Unmap() {
  if (data_ == nullptr) return;
  // munmap of a mapping of ours fails only for arguments we never give it.
  ::munmap(const_cast<char*>(std::exchange(data_, nullptr)), static_cast<std::size_t>(std::exchange(size_, 0)));
}

Error ReadAt(const UniqueFd& fd, std::uint64_t offset, std::span<char> buffer, std::size_t& read,
             const std::string& path) {
  for (;;) {
    const ssize_t n = ::pread(fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) {
      read = static_cast<std::size_t>(n);
      return Error();
    }
    if (errno != EINTR) return Error::FromErrno("pread", path);
  }
}

Error NextData(const UniqueFd& fd, std::uint64_t offset, std::uint64_t end, std::uint64_t& data,
               const std::string& path) {
  const off_t found = ::lseek(fd.get(), static_cast<off_t>(offset), SEEK_DATA);
  if (found >= 0) {
    data = std::min(static_cast<std::uint64_t>(found), end);
    return Error();
  }
  // ENXIO: no data at or after `offset`, only a hole up to the end (or the
  // file ended meanwhile). EINVAL: SEEK_DATA is not known; take it all as data.
  if (errno == ENXIO) {
    data = end;
    return Error();
  }
  if (errno == EINVAL) {
    data = offset;
    return Error();
  }
  return Error::FromErrno("lseek", path);
}

}  // namespace platform
