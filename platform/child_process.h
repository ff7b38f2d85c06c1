// Starting one of our own programs as a child process.
#pragma once

#include <string_view>

#include "platform/error.h"

namespace platform {

// Starts the program `name` (a bare file name) from the folder of this
// process's own executable; never from the current folder or the search path.
// The child gets this process's environment and current folder, no open file
// descriptor beyond standard input, output and error, an empty signal mask
// and default signal dispositions. It is not waited for: a detached thread
// reaps it when it ends, so it leaves no zombie, and nobody else's children
// are touched. Sets `pid`, or fails: EINVAL ("StartChildProcess", the name)
// for a name with a '/', ENOENT ("posix_spawn", the program's path) when the
// program is not there.
Error StartChildProcess(std::string_view name, int& pid);

}  // namespace platform
