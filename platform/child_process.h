// Starting one of our own programs as a child process.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

// How a child started by StartChildProcess ended, once it has: set by the
// thread that reaps it, read from any thread.
class ChildStatus {
 public:
  struct End {
    bool exited = false;  // ended by exit(): `code` holds its status
    int code = 0;
    int signal = 0;  // else the signal that ended it
  };

  // Empty while the child runs.
  std::optional<End> end() const;
  // "exit status 3" or "signal 9 (Killed)".
  static std::string Describe(const End& end);

  // For the reaper: the raw status of waitpid.
  void SetWaitStatus(int status);

 private:
  std::atomic<bool> ended_{false};
  std::atomic<int> status_{0};
};

// Starts the program at `path`, a full path: the caller decides which of our
// own programs it is, so neither the current folder nor the search path is
// ever looked at. The child gets this process's environment and current
// folder, no open file descriptor beyond standard input, output and error,
// an empty signal mask and default signal dispositions; its argv[0] is the
// program's file name, and `args` follow it as they are (no shell sees
// them). It is not waited for: a detached thread reaps it when it ends, so it
// leaves no zombie, and nobody else's children are touched.
// Sets `pid`, or fails: EINVAL ("StartChildProcess", the path) for a path
// that is not a full path to a file, ENOENT ("posix_spawn", the path) when
// the program is not there. When `status` is given, it is set to an object
// that learns how the child ended (shared with the reaper).
Error StartChildProcess(const std::string& path, std::span<const std::string> args, int& pid,
                        std::shared_ptr<const ChildStatus>* status = nullptr);
// What a child of another program than our own gets in place of the
// defaults above (an alert's program: a user's choice that must neither read
// the server's input nor fill its error output).
struct ChildSetup {
  // "NAME=value" entries that replace the variables of those names in this
  // process's environment, or are added to it; each must hold '=' and no NUL.
  std::vector<std::string> environment;
  // Standard input, output and error from and to /dev/null.
  bool quiet = false;
  // The child leads a process group of its own (its id is the child's pid),
  // so that SignalChildGroup reaches whatever it starts too.
  bool ownGroup = false;
};

// StartChildProcess with `setup`; fails as it does, or with EINVAL
// ("StartChildProcess", the entry) for an environment entry without '='.
Error StartChildProcess(const std::string& path, std::span<const std::string> args, const ChildSetup& setup, int& pid,
                        std::shared_ptr<const ChildStatus>* status = nullptr);

// Sends `signal` to the process group that the child `pid`, started with
// ChildSetup::ownGroup, leads (kill(-pid)). ESRCH ("kill") once the whole
// group has ended.
Error SignalChildGroup(int pid, int signal);

// The same without arguments.
inline Error StartChildProcess(const std::string& path, int& pid,
                               std::shared_ptr<const ChildStatus>* status = nullptr) {
  return StartChildProcess(path, {}, pid, status);
}

// The command line of the running process `pid` (its argv, argv[0] first),
// read from /proc/PID/cmdline, which only the kernel writes. Fails as open
// or read of that file do: ENOENT ("open") when no such process runs, EACCES
// for one of another user that hides it.
Error ProcessArguments(int pid, std::vector<std::string>& args);

// Whether the running process `pid` maps the file open as `fd` (the same
// file by device and inode, also when its name was removed or replaced),
// read from /proc/PID/maps. Fails as fstat of `fd`, or as open or read of
// that file do.
Error ProcessMapsFile(int pid, int fd, bool& maps);

}  // namespace platform
