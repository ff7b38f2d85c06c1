// Reading the beginning of a file in one read.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "platform/error.h"

namespace platform {

// Opens `path` (an existing regular file, read-only; relative to the current
// folder when relative), issues one read of `buffer.size()` bytes from its
// start and closes it again on every path. Sets `read` to the bytes read
// (fewer for a shorter file; a short read is no error), or fails in "open" or
// "read" on `path`, or in "fstat" when it is no regular file (EISDIR for a
// folder, ENXIO for a FIFO, a device or the like: see OpenRegularFile in
// checked_open.h). A FIFO never holds the caller up.
Error ReadFileHead(const std::string& path, std::span<char> buffer, std::size_t& read);

}  // namespace platform
