// Reading a large file that another program appends to: a read-only mapping
// of it, its identity (to tell a file replaced under the same name), and
// reads at an offset that step over holes.
//
// A mapping is made for the size the file had when it was mapped. When the
// file is cut short meanwhile, the pages past its new end would fault
// (SIGBUS) when touched and end the program; instead, a handler of that
// signal (set once, at the first mapping) puts a page of zeros in the place
// of such a page of one of these mappings, and the read goes on with zeros.
// A fault anywhere else goes to the handler there was before. A reader
// still looks at the file again (IdentifyFile) now and then and maps it anew
// when it changed: what it reads of a cut file is zeros, not the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace platform {

// What fstat says of an open file: which one it is and how large.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;

  bool SameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

// The identity of the open `fd`; fails in "fstat" on `path` (for the report).
Error IdentifyFile(const UniqueFd& fd, const std::string& path, FileIdentity& identity);

// A read-only, shared mapping of the first bytes of an open file, unmapped
// when it goes. An empty mapping (size 0) holds nothing and needs no call.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the first `size` bytes of `fd` (nothing for 0), giving up what was
  // mapped before; fails in "mmap" on `path` and then holds nothing.
  Error Map(const UniqueFd& fd, std::uint64_t size, const std::string& path);
  void Unmap();

  const char* data() const { return data_; }
  std::uint64_t size() const { return size_; }

 private:
  const char* data_ = nullptr;
  std::uint64_t size_ = 0;
};

// Reads up to `buffer.size()` bytes of `fd` at `offset` (pread, retried after
// a signal) and sets `read` to what came: fewer at the file's end, 0 past it.
// Fails in "pread" on `path`.
Error ReadAt(const UniqueFd& fd, std::uint64_t offset, std::span<char> buffer, std::size_t& read,
             const std::string& path);

// The same, going on after short reads until `buffer` is full or the file
// ends: `read` is below `buffer.size()` only at the file's end.
Error ReadFullyAt(const UniqueFd& fd, std::uint64_t offset, std::span<char> buffer, std::size_t& read,
                  const std::string& path);

// The first offset at or after `offset` that may hold data (SEEK_DATA), at
// most `end`: the bytes before it are a hole, which reads as zeros. `offset`
// itself where the file system cannot tell; `end` when only a hole follows.
// Fails in "lseek" on `path`.
Error NextData(const UniqueFd& fd, std::uint64_t offset, std::uint64_t end, std::uint64_t& data,
               const std::string& path);

}  // namespace platform
