#include "platform/runtime_dir.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string RuntimeDirPath() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') {
    std::string dir(xdg);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + "/veltrad";
  }
  return "/tmp/veltrad-" + std::to_string(geteuid());
}

Error EnsureRuntimeDir(std::string& path) {
  path = RuntimeDirPath();
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Error::FromErrno("mkdir", path);
  struct stat st {};
  // lstat: a symbolic link planted at the fixed /tmp name must not redirect us.
  if (lstat(path.c_str(), &st) != 0) return Error::FromErrno("lstat", path);
  if (!S_ISDIR(st.st_mode)) return Error(ENOTDIR, "lstat", path);
  if (st.st_uid != geteuid()) return Error(EPERM, "lstat", path);
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return Error(EPERM, "lstat", path);
  return Error();
}

Error RuntimePath(std::string_view name, std::string& path) {
  std::string dir;
  if (Error err = EnsureRuntimeDir(dir); !err.ok()) return err;
  path = dir;
  path += '/';
  path += name;
  return Error();
}

std::string SharedMemoryName(std::string_view name) {
  // FNV-1a over the folder's path: short, stable and good enough to keep
  // two runtime folders apart.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : RuntimeDirPath()) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  std::string result = "/veltrad.";
  result += hex;
  result += '.';
  result += name;
  return result;
}

}  // namespace platform
