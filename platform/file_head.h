// Reading the beginning of a file in one read.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace platform {

// Opens `path` (an existing file, read-only; relative to the current folder
// when relative), issues one read of `buffer.size()` bytes from its start and
// closes it again on every path. Returns 0 and sets `read` to the bytes read
// (fewer for a shorter file; a short read is no error), or returns the error
// number and sets `step` to the call that failed: "open" or "read".
int ReadFileHead(const std::string& path, std::span<char> buffer, std::size_t& read, const char*& step);

}  // namespace platform
