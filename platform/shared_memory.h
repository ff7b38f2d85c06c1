// Named shared memory: the stand-in for a named file mapping and its views.
//
// A name stands for a file of this user (mode 0600) that every process maps
// MAP_SHARED. A POSIX shared-memory name would sit in the one flat namespace
// of /dev/shm, where any user may take a predictable name first and so keep
// the server from starting. These files live in folders that only this user
// can create names in, chosen so that the memory is RAM-backed wherever that
// can be had:
//   1. the runtime folder itself (see runtime_dir.h), when it is on tmpfs
//      (as /run/user/<uid> is);
//   2. else "/dev/shm/veltrad-<hash>" (MemoryFolderOf), a folder of ours
//      (0700) in the memory-backed /dev/shm; the hash folds in the runtime
//      folder's path, so each runtime folder keeps a namespace of its own.
//      Creating makes the folder; it is used only when it is a real folder
//      of this user that nobody else may enter;
//   3. else (another user took that name first, there is no /dev/shm, or
//      it has no room for the object) the runtime folder, on disk: the
//      kernel then writes the ring's pages back now and then, which costs
//      some writes but stops nothing.
// The file is "shm.<name>" in that folder. Every process of the user looks at
// the same folders in the same order and takes the first file of the name it
// finds, so the receiver finds what the server made.
//
// Every byte of an object is reserved when it is made or taken over: memory
// that cannot be had is an error then (ENOSPC, "posix_fallocate"), never a
// SIGBUS at the first touch of one of its pages.
//
// Handles and views are separate objects, as the callers trace each step on
// its own; both release what they hold when destroyed. Every call returns an
// Error that names its own step: "mkdir", "lstat" or "getpwuid" on the
// runtime folder, else "open", "fstat", "fchmod", "ftruncate",
// "posix_fallocate", "mmap", "munmap", "close" or "unlink", with the object's
// file where it is known.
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
  // name (left by an earlier run) and sets it to `size` bytes; either way
  // all of them are reserved. existed() then tells which of the two it was.
  // A new object that a place has no room for (ENOSPC, EDQUOT) is removed
  // there and tried in the next; any other failure, or no room in the last
  // place, is the error, and no file is left. An existing one is left as it
  // is when it cannot be resized. Only this user can have put a
  // file where it is looked for; one that is no regular file is refused
  // (EINVAL, "fstat"). A name that is empty or holds '/' is refused (EINVAL,
  // "open").
  Error Create(std::string_view name, std::size_t size);
  // Opens an existing object for reading and writing; ENOENT ("open") when
  // there is none.
  Error Open(std::string_view name);
  Error Close();

  bool valid() const { return fd_ >= 0; }
  // Whether the last successful Create found the object there already.
  bool existed() const { return existed_; }
  int fd() const { return fd_; }
  // The file of the object held (FileMappingPath), for reports.
  const std::string& name() const { return name_; }
  // Whether the object held is still the one its file names: false once the
  // file was removed or another object took its name (nobody else can find
  // this one then), and when none is held.
  bool StillNamed() const;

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

// Removes the name; the memory itself lives on until its last view and handle
// are gone. An emptied folder in /dev/shm goes with it.
Error UnlinkFileMapping(std::string_view name);

// The file that stands for the object `name`: the one Open finds, else the
// first place where Create tries to make it. Fails as the runtime folder
// does.
Error FileMappingPath(std::string_view name, std::string& path);

// The folder in /dev/shm for the objects of the runtime folder `runtimeDir`
// (see above), whether it exists or not; a path only.
std::string MemoryFolderOf(const std::string& runtimeDir);

}  // namespace platform
