#include "platform/runtime_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// XDG_RUNTIME_DIR when it is set to an absolute path, else nullptr.
const char* SessionDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  return xdg != nullptr && xdg[0] == '/' ? xdg : nullptr;
}

// RUNTIME_DIRECTORY when it holds one absolute path (systemd lists several
// with ':' between them: none of them is taken then), else nullptr.
const char* ServiceDir() {
  const char* dir = std::getenv("RUNTIME_DIRECTORY");
  if (dir == nullptr || dir[0] != '/' || std::string_view(dir).find(':') != std::string_view::npos) return nullptr;
  return dir;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Creates `path` (mode 0700) when missing and checks that it is a real
// folder of this user that nobody else may enter; with `groupMayEnter`, its
// group may list and enter it, but not write to it. On failure `refused`
// says which step refused which folder, and why, in words.
Error MakePrivateDir(const std::string& path, std::string& refused, bool groupMayEnter = false) {
  const mode_t forbidden = groupMayEnter ? (S_IWGRP | S_IRWXO) : (S_IRWXG | S_IRWXO);
  Error err;
  std::string why;
  struct stat st {};
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    err = Error::FromErrno("mkdir", path);
  } else if (lstat(path.c_str(), &st) != 0) {
    // lstat: a symbolic link planted at the name must not redirect us.
    err = Error::FromErrno("lstat", path);
  } else if (!S_ISDIR(st.st_mode)) {
    err = Error(ENOTDIR, "lstat", path);
    why = "not a folder";
  } else if (st.st_uid != geteuid()) {
    err = Error(EPERM, "lstat", path);
    why = "owned by another user (uid " + std::to_string(st.st_uid) + ")";
  } else if ((st.st_mode & forbidden) != 0) {
    err = Error(EPERM, "lstat", path);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    why = std::string("others may enter it (mode ") + mode + ")";
  }
  if (!err.ok()) refused = why.empty() ? err.Describe() : std::string(err.call()) + " " + path + ": " + why;
  return err;
}

Error HomeFolder(std::string& home) {
  const char* env = std::getenv("HOME");
  if (env != nullptr && env[0] == '/') {
    home = WithoutTrailingSlashes(env);
    return Error();
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  const int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
  if (found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] != '/') {
    return Error(rc != 0 ? rc : ENOENT, "getpwuid");
  }
  home = WithoutTrailingSlashes(entry.pw_dir);
  return Error();
}

// The folder the programs meet in when the one in /tmp cannot be used.
Error MakeHomeRuntimeDir(std::string& path) {
  std::string home;
  if (Error err = HomeFolder(home); !err.ok()) return err;
  const std::string cache = home + "/.cache";
  if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return Error::FromErrno("mkdir", cache);
  path = cache + "/veltrad-runtime";
  std::string refused;
  return MakePrivateDir(path, refused);
}

}  // namespace

std::string RuntimeDirPath() {
  if (const char* service = ServiceDir()) return WithoutTrailingSlashes(service);
  if (const char* session = SessionDir()) return WithoutTrailingSlashes(session) + "/veltrad";
  return "/tmp/veltrad-" + std::to_string(geteuid());
}

Error FindRuntimeDir(RuntimeDir& dir) {
  dir = RuntimeDir{RuntimeDirPath(), {}};
  std::string refused;
  Error err = MakePrivateDir(dir.path, refused, ServiceDir() != nullptr);
  if (err.ok()) return err;
  // The service's or the session's folder: nobody else's doing.
  if (ServiceDir() != nullptr || SessionDir() != nullptr) return err;
  dir.refused = std::move(refused);
  return MakeHomeRuntimeDir(dir.path);
}

Error EnsureRuntimeDir(std::string& path) {
  RuntimeDir dir;
  Error err = FindRuntimeDir(dir);
  path = std::move(dir.path);
  return err;
}

Error RuntimePath(std::string_view name, std::string& path) {
  std::string dir;
  if (Error err = EnsureRuntimeDir(dir); !err.ok()) return err;
  path = dir;
  path += '/';
  path += name;
  return Error();
}

}  // namespace platform
