#include "bench/load_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

namespace {

// Fields `first` to `last` (numbered from 1, as in proc(5)) of /proc/PID/stat,
// 0 where missing.
std::vector<unsigned long> StatFields(pid_t pid, int first, int last) {
  std::vector<unsigned long> values(static_cast<std::size_t>(last - first + 1), 0);
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 > stat.size()) return values;
  std::istringstream rest(stat.substr(paren + 2));
  std::string field;
  for (int i = 3; i <= last && rest >> field; ++i) {
    if (i >= first) values[static_cast<std::size_t>(i - first)] = std::stoul(field);
  }
  return values;
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::vector<std::string>& extraEnv,
            const std::string& cwd) {
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
  for (const std::string& e : extraEnv) envText.push_back(e);
  std::vector<char*> env;
  for (std::string& s : envText) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> argText = args;
  std::vector<char*> argv;
  for (std::string& s : argText) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty())
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(err));
    std::exit(1);
  }
  return pid;
}

int WaitForExit(pid_t pid, double seconds, double& cpuSeconds, double* childrenCpuSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Ended but not yet reaped: its /proc entry still holds its own CPU time
    // apart from its children's, which wait4 would add together.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      const std::vector<unsigned long> ticks = StatFields(pid, 14, 17);
      const double tck = static_cast<double>(sysconf(_SC_CLK_TCK));
      cpuSeconds = static_cast<double>(ticks[0] + ticks[1]) / tck;
      if (childrenCpuSeconds != nullptr) *childrenCpuSeconds = static_cast<double>(ticks[2] + ticks[3]) / tck;
      int status = 0;
      if (waitpid(pid, &status, 0) != pid) return -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

double CpuSeconds(pid_t pid) {
  const std::vector<unsigned long> ticks = StatFields(pid, 14, 15);
  return static_cast<double>(ticks[0] + ticks[1]) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long PeakMemoryKib(pid_t pid) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

std::vector<pid_t> ProcessesOf(const std::filesystem::path& path) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec) == path) pids.push_back(std::stoi(name));
  }
  return pids;
}

SocketState UdpSocketState(int port) {
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  // The receiver's dual-stack socket is in the IPv6 table, an IPv4 one in the other.
  for (const char* path : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream table(path);
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      std::istringstream in(line);
      std::string slot, local, remote, st, queues;
      in >> slot >> local >> remote >> st >> queues;
      if (local.size() < 5 || local.substr(local.size() - 5) != wanted) continue;
      std::string field, last;
      while (in >> field) last = field;
      SocketState s;
      s.found = true;
      s.rxQueue = std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
      s.drops = std::stoul(last);
      return s;
    }
  }
  return {};
}

}  // namespace bench
