// Named shared memory: the stand-in for a named file mapping and its views.
//
// A name stands for a POSIX shared-memory object private to this user and to
// this runtime folder (see runtime_dir.h), created with mode 0600. Handles and
// views are separate objects, as the callers trace each step on its own; both
// release what they hold when destroyed. Every call returns an Error that
// names its own step: "mkdir" or "lstat" on the runtime folder, else
// "shm_open", "fstat", "fchmod", "ftruncate", "mmap", "munmap", "close" or
// "shm_unlink", with the object's shared-memory name where it is known.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// The handle of one named shared-memory object (an open file descriptor).
class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping();
  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // Creates the object with `size` bytes, or opens an existing one of that
  // name (left by an earlier run) and sets it to `size` bytes. An existing
  // object that belongs to another user is refused (EPERM, "fstat").
  // existed() then tells which of the two it was.
  Error Create(std::string_view name, std::size_t size);
  // Opens an existing object for reading and writing; ENOENT ("shm_open")
  // when there is none.
  Error Open(std::string_view name);
  Error Close();

  bool valid() const { return fd_ >= 0; }
  // Whether the last successful Create found the object there already.
  bool existed() const { return existed_; }
  int fd() const { return fd_; }
  // The shared-memory name of the object held (SharedMemoryName), for reports.
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
  bool existed_ = false;
};

// A view of a whole shared-memory object, readable and writable.
class MappedView {
 public:
  MappedView() = default;
  ~MappedView();
  MappedView(MappedView&& other) noexcept;
  MappedView& operator=(MappedView&& other) noexcept;
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  // Maps the whole object; EBADF ("mmap") for a handle that is not open,
  // EINVAL ("mmap") for an empty object.
  Error Map(const FileMapping& mapping);
  Error Unmap();

  void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Removes the name; the memory itself lives on until its last view and handle are gone.
Error UnlinkFileMapping(std::string_view name);

}  // namespace platform
