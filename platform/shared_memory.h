// Named shared memory: the stand-in for a named file mapping and its views.
//
// A name stands for a POSIX shared-memory object private to this user and to
// this runtime folder (see runtime_dir.h), created with mode 0600. Handles and
// views are separate objects, as the callers trace each step on its own; both
// release what they hold when destroyed. Every call returns 0 or an error
// number.
#pragma once

#include <cstddef>
#include <string_view>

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
  // object that belongs to another user is refused (EPERM).
  int Create(std::string_view name, std::size_t size);
  // Opens an existing object for reading and writing; ENOENT when there is none.
  int Open(std::string_view name);
  int Close();

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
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

  int Map(const FileMapping& mapping);
  int Unmap();

  void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Removes the name; the memory itself lives on until its last view and handle are gone.
int UnlinkFileMapping(std::string_view name);

}  // namespace platform
