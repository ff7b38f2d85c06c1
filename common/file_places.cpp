#include "common/file_places.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/names.h"
#include "platform/executable_path.h"

// The install layout's way from the programs' folder to the receiver's,
// given by the build (GNUInstallDirs); a default for builds without it.
#ifndef VELTRAD_RECEIVER_FROM_BINDIR
#define VELTRAD_RECEIVER_FROM_BINDIR "../libexec/veltrad"
#endif

namespace places {

namespace {

constexpr std::string_view kOwnFolder = "veltrad";

std::string ParentFolder(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

std::string XdgBaseFolder(std::string_view value, std::string_view home, std::string_view fallback) {
  // A relative value is invalid for XDG and is ignored, as an unset one is:
  // it would put the files wherever the program was started from.
  if (!value.empty() && value.front() == '/') return std::string(value);
  std::string folder(home);
  if (folder.empty() || folder.back() != '/') folder += '/';
  folder += fallback;
  return folder;
}

Places PlacesFor(std::string_view executablePath, bool folderWritable, const Environment& env) {
  Places p;
  p.portable = folderWritable;
  if (folderWritable) {
    p.iniFile = std::string(executablePath) + ".ini";
    p.logFolder = ParentFolder(executablePath);
    p.stateFolder = p.logFolder;
    return p;
  }
  const std::string config = XdgBaseFolder(env.xdgConfigHome, env.home, ".config");
  const std::string state = XdgBaseFolder(env.xdgStateHome, env.home, ".local/state");
  p.iniFile = config + "/" + std::string(kOwnFolder) + "/" + BaseName(executablePath) + ".ini";
  p.stateFolder = state + "/" + std::string(kOwnFolder);
  p.logFolder = p.stateFolder + "/logs";
  return p;
}

Places ServicePlacesFor(const ServiceEnvironment& env) {
  const auto onePath = [](const std::string& value, const char* fallback) {
    if (value.empty() || value.front() != '/' || value.find(':') != std::string::npos) return std::string(fallback);
    std::string path = value;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  };
  Places p;
  p.iniFile = kServiceIniFile;
  p.stateFolder = onePath(env.stateDirectory, kServiceStateFolder);
  p.logFolder = onePath(env.logsDirectory, kServiceLogFolder);
  return p;
}

Places ServicePlaces() {
  return ServicePlacesFor({EnvironmentValue("STATE_DIRECTORY"), EnvironmentValue("LOGS_DIRECTORY")});
}

platform::Error MakePrivateFolders(const std::string& folder) {
  // The folders from the deepest that exists down to `folder`, made in order.
  std::vector<std::string> missing;
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  for (;;) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return platform::Error(ENOTDIR, "mkdir", path);
      break;
    }
    if (errno != ENOENT) return platform::Error::FromErrno("stat", path);
    missing.push_back(path);
    const std::string parent = ParentFolder(path);
    if (parent == path) break;
    path = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), 0700) != 0) {
      // Another start of a program may have made it in the meantime.
      if (errno == EEXIST) continue;
      return platform::Error::FromErrno("mkdir", *it);
    }
    // mkdir's mode passes through the umask; a folder made here is 0700 whatever it is.
    if (chmod(it->c_str(), 0700) != 0) return platform::Error::FromErrno("chmod", *it);
  }
  return platform::Error();
}

platform::Error ReadEnvironment(Environment& env) {
  env.home = EnvironmentValue("HOME");
  env.xdgConfigHome = EnvironmentValue("XDG_CONFIG_HOME");
  env.xdgStateHome = EnvironmentValue("XDG_STATE_HOME");
  if (!env.home.empty()) return platform::Error();
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  const int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0) return platform::Error(rc, "getpwuid_r");
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return platform::Error(ENOENT, "getpwuid_r", "HOME");
  }
  env.home = found->pw_dir;
  return platform::Error();
}

platform::Error ProgramPlaces(Places& places) {
  std::string executable;
  if (platform::Error err = platform::ExecutablePath(executable); !err.ok()) return err;
  const std::string folder = ParentFolder(executable);
  // The effective user is the one that writes the files, not the real one.
  const bool writable = faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
  Environment env;
  if (!writable) {
    if (platform::Error err = ReadEnvironment(env); !err.ok()) return err;
  }
  places = PlacesFor(executable, writable, env);
  return platform::Error();
}

std::string ReceiverPathFor(std::string_view serverExecutable,
                            const std::function<bool(const std::string& path)>& isProgram) {
  const std::string parent = ParentFolder(serverExecutable);
  const std::string folder = parent == "/" ? std::string() : parent;
  // The executable's path has no symbolic links (the kernel resolved them),
  // so ".." can be taken away by the letter for a path fit to show.
  const std::string installed =
      std::filesystem::path(folder + "/" + VELTRAD_RECEIVER_FROM_BINDIR + "/" + names::kReceiverExecutable)
          .lexically_normal()
          .string();
  if (isProgram(installed)) return installed;
  return folder + "/" + names::kReceiverExecutable;
}

platform::Error ProgramReceiverPath(std::string& path) {
  std::string executable;
  if (platform::Error err = platform::ExecutablePath(executable); !err.ok()) return err;
  path = ReceiverPathFor(executable, [](const std::string& candidate) {
    struct stat st {};
    return stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0;
  });
  return platform::Error();
}

}  // namespace places
