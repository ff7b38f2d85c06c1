// Where this process's own executable lives.
#pragma once

#include <string>

#include "platform/error.h"

namespace platform {

// The absolute path of the running executable (from /proc/self/exe), or the
// error of "readlink" on /proc/self/exe.
Error ExecutablePath(std::string& path);

}  // namespace platform
