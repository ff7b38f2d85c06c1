// What the load benchmarks share: starting and ending programs, and what the
// kernel tells about a process and a UDP socket.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace bench {

// Starts `args` (a path and its arguments) with this environment plus
// `extraEnv` ("NAME=value"), standard output into `out` when given, in the
// folder `cwd` when given. Ends this program when the start fails.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::vector<std::string>& extraEnv = {},
            const std::string& cwd = {});

// Waits up to `seconds` for the child `pid` to end. Returns its exit code
// (128 + signal when killed), or -1 when it still runs; `cpuSeconds` gets
// the CPU time (user and system) it used in all, itself, and
// `childrenCpuSeconds` (when given) that of the children it waited for:
// the kernel's own sum for an ended process counts both together.
int WaitForExit(pid_t pid, double seconds, double& cpuSeconds, double* childrenCpuSeconds = nullptr);

std::string ReadFile(const std::string& path);

// CPU time (user and system, all threads) of a running process, in seconds.
double CpuSeconds(pid_t pid);

// The peak resident memory of a running process, in KiB (VmHWM).
long PeakMemoryKib(pid_t pid);

// The processes running the program at `path`.
std::vector<pid_t> ProcessesOf(const std::filesystem::path& path);

// The socket bound to UDP `port` as /proc/net/udp or /proc/net/udp6 shows it.
struct SocketState {
  bool found = false;
  unsigned long rxQueue = 0;  // bytes waiting
  unsigned long drops = 0;    // datagrams dropped, buffer full
};
SocketState UdpSocketState(int port);

}  // namespace bench
