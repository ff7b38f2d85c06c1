// Where this process's own executable lives.
#pragma once

#include <string>

namespace platform {

// The absolute path of the running executable (from /proc/self/exe), or an
// error number.
int ExecutablePath(std::string& path);

}  // namespace platform
