// A helper the platform tests start as a child process. What it does is set
// through its environment, so that the arguments are only reported:
//   VELTRAD_PROBE_OUT    file to write the report to (written whole, then renamed into place)
//   VELTRAD_PROBE_MUTEX  when set: take this named mutex first and report "mutex=<error number>"
//   VELTRAD_PROBE_WAIT   when set: stay alive after the report until killed
// The report also says what the child got from its parent: its arguments
// ("argc", then "arg1", "arg2", ...), current folder, VELTRAD_PROBE_TOKEN,
// open descriptors above 2, blocked and ignored signals.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/named_mutex.h"

namespace {

std::string OpenDescriptors() {
  std::string list;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::string name = entry.path().filename().string();
    if (name == "0" || name == "1" || name == "2") continue;
    // The directory iterator's own descriptor points at /proc/<pid>/fd.
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().find("/fd") != std::string::npos && target.string().rfind("/proc/", 0) == 0) continue;
    list += name + " ";
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const char* out = std::getenv("VELTRAD_PROBE_OUT");
  if (out == nullptr) return 2;

  platform::NamedMutex mutex;
  std::string report;
  if (const char* name = std::getenv("VELTRAD_PROBE_MUTEX")) {
    report += "mutex=" + std::to_string(platform::NamedMutex::Create(name, mutex).code()) + "\n";
  }
  report += "argc=" + std::to_string(argc) + "\n";
  for (int i = 1; i < argc; ++i) report += "arg" + std::to_string(i) + "=" + argv[i] + "\n";
  report += "cwd=" + std::filesystem::current_path().string() + "\n";
  const char* token = std::getenv("VELTRAD_PROBE_TOKEN");
  report += "token=" + std::string(token != nullptr ? token : "") + "\n";
  report += "fds=" + OpenDescriptors() + "\n";
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  report += "sigterm_blocked=" + std::to_string(sigismember(&blocked, SIGTERM)) + "\n";
  struct sigaction hup {};
  sigaction(SIGHUP, nullptr, &hup);
  report += "sighup_ignored=" + std::to_string(hup.sa_handler == SIG_IGN ? 1 : 0) + "\n";

  const std::string temp = std::string(out) + ".part";
  {
    std::ofstream file(temp, std::ios::binary);
    file << report;
    if (!file.flush()) return 3;
  }
  std::filesystem::rename(temp, out);

  if (std::getenv("VELTRAD_PROBE_WAIT") != nullptr) {
    for (;;) pause();
  }
  return 0;
}
