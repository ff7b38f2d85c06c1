#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/unique_fd.h"

extern char** environ;

namespace platform {

namespace {

static_assert(sizeof(pid_t) == sizeof(int), "pids are handed out as int");

// glibc's init functions only clear the structure and cannot fail; their
// results are not looked at.
struct SpawnActions {
  SpawnActions() { posix_spawn_file_actions_init(&value); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&value); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t value;
};

struct SpawnAttributes {
  SpawnAttributes() { posix_spawnattr_init(&value); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t value;
};

Error PrepareSpawn(SpawnActions& actions, SpawnAttributes& attributes, bool ownGroup) {
  // Close-on-exec is the rule for our own descriptors, but libraries may open
  // some without it: close everything above standard error in the child.
  if (int err = posix_spawn_file_actions_addclosefrom_np(&actions.value, STDERR_FILENO + 1)) {
    return Error(err, "posix_spawn_file_actions_addclosefrom_np");
  }

  // The parent may block or ignore signals for its own handling (an ignored
  // disposition and the mask survive exec); the child starts clean.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (int err = posix_spawnattr_setsigmask(&attributes.value, &none)) return Error(err, "posix_spawnattr_setsigmask");
  if (int err = posix_spawnattr_setsigdefault(&attributes.value, &all)) {
    return Error(err, "posix_spawnattr_setsigdefault");
  }
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownGroup) {
    if (int err = posix_spawnattr_setpgroup(&attributes.value, 0)) return Error(err, "posix_spawnattr_setpgroup");
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  return Error(posix_spawnattr_setflags(&attributes.value, flags), "posix_spawnattr_setflags");
}

void ReapWhenDone(pid_t child, std::shared_ptr<ChildStatus> watch) {
  try {
    std::thread([child, watch = std::move(watch)] {
      int status = 0;
      int result;
      while ((result = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
      }
      // Only our own child is waited for, so waitpid cannot fail otherwise;
      // should it, the child counts as ended with an unknown status.
      if (result < 0) status = 0xFF00;
      watch->SetWaitStatus(status);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs and is reaped by init once
    // this process ends; until then it stays a zombie after it exits.
  }
}

}  // namespace

std::optional<ChildStatus::End> ChildStatus::end() const {
  if (!ended_.load(std::memory_order_acquire)) return std::nullopt;
  const int status = status_.load(std::memory_order_relaxed);
  End end;
  if (WIFEXITED(status)) {
    end.exited = true;
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

std::string ChildStatus::Describe(const End& end) {
  if (end.exited) return "exit status " + std::to_string(end.code);
  const char* name = strsignal(end.signal);
  return "signal " + std::to_string(end.signal) + " (" + (name != nullptr ? name : "unknown") + ")";
}

void ChildStatus::SetWaitStatus(int status) {
  status_.store(status, std::memory_order_relaxed);
  ended_.store(true, std::memory_order_release);
}

Error StartChildProcess(const std::string& path, std::span<const std::string> args, int& pid,
                        std::shared_ptr<const ChildStatus>* status) {
  return StartChildProcess(path, args, ChildSetup{}, pid, status);
}

Error SignalChildGroup(int pid, int signal) {
  if (pid <= 0) return Error(EINVAL, "kill");
  if (kill(-pid, signal) != 0) return Error::FromErrno("kill");
  return Error();
}

Error StartChildProcess(const std::string& path, std::span<const std::string> args, const ChildSetup& setup, int& pid,
                        std::shared_ptr<const ChildStatus>* status) {
  const std::size_t slash = path.rfind('/');
  if (!path.starts_with('/') || slash + 1 == path.size()) return Error(EINVAL, "StartChildProcess", path);
  const std::string_view name = std::string_view(path).substr(slash + 1);
  if (name == "." || name == "..") return Error(EINVAL, "StartChildProcess", path);

  // This process's environment with the setup's entries in place of the
  // variables of the same names.
  std::vector<std::string_view> names;
  for (const std::string& entry : setup.environment) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) return Error(EINVAL, "StartChildProcess", entry);
    names.push_back(std::string_view(entry).substr(0, equals + 1));
  }
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (std::string_view name : names) replaced = replaced || text.starts_with(name);
    if (!replaced) envp.push_back(*entry);
  }
  for (const std::string& entry : setup.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  SpawnActions actions;
  SpawnAttributes attributes;
  if (Error err = PrepareSpawn(actions, attributes, setup.ownGroup); !err.ok()) return err;
  if (setup.quiet) {
    if (int err = posix_spawn_file_actions_addopen(&actions.value, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) {
      return Error(err, "posix_spawn_file_actions_addopen");
    }
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      if (int err = posix_spawn_file_actions_addopen(&actions.value, fd, "/dev/null", O_WRONLY, 0)) {
        return Error(err, "posix_spawn_file_actions_addopen");
      }
    }
  }

  // posix_spawn takes char* const*, but neither it nor exec writes through them.
  std::string arg0(name);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(arg0.data());
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  if (int err = posix_spawn(&child, path.c_str(), &actions.value, &attributes.value, argv.data(), envp.data())) {
    return Error(err, "posix_spawn", path);
  }
  auto watch = std::make_shared<ChildStatus>();
  ReapWhenDone(child, watch);
  pid = child;
  if (status != nullptr) *status = std::move(watch);
  return Error();
}

namespace {

// /proc/PID/`which`, whole: such a file says no size, so it is read to its end.
Error ReadProcessFile(int pid, const char* which, std::string& text) {
  text.clear();
  const std::string path = "/proc/" + std::to_string(pid) + "/" + which;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Error::FromErrno("open", path);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno("read", path);
    if (n == 0) return Error();
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

Error ProcessArguments(int pid, std::vector<std::string>& args) {
  args.clear();
  std::string text;
  if (Error err = ReadProcessFile(pid, "cmdline", text); !err.ok()) return err;
  // Each argument ends with a NUL.
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\0', begin);
    if (end == std::string::npos) end = text.size();
    args.emplace_back(text, begin, end - begin);
    begin = end + 1;
  }
  return Error();
}

Error ProcessMapsFile(int pid, int fd, bool& maps) {
  maps = false;
  struct stat file {};
  if (fstat(fd, &file) != 0) return Error::FromErrno("fstat");
  std::string text;
  if (Error err = ReadProcessFile(pid, "maps", text); !err.ok()) return err;
  // "address perms offset major:minor inode path", a line a mapping.
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long inode = 0;
    if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %lu", &major, &minor, &inode) != 3) continue;
    if (inode == file.st_ino && makedev(major, minor) == file.st_dev) {
      maps = true;
      return Error();
    }
  }
  return Error();
}

}  // namespace platform
