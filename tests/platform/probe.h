// Starting tests/platform/platform_probe and reading what it reports.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <sys/types.h>

#include "platform/executable_path.h"

// Polls `condition` until it holds or `timeout` has passed; returns its last value.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The probe's "key=value" report, empty until the file is there.
inline std::map<std::string, std::string> ReadProbeReport(const std::string& path) {
  std::map<std::string, std::string> report;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return report;
}

// The full path of platform_probe, which is built beside the test programs.
inline std::string ProbePath() {
  std::string path;
  if (!platform::ExecutablePath(path).ok()) return {};
  return path.substr(0, path.rfind('/') + 1) + "platform_probe";
}

inline std::map<std::string, std::string> WaitForProbeReport(const std::string& path) {
  WaitFor([&] { return std::ifstream(path).good(); });
  return ReadProbeReport(path);
}

// True once `pid` is gone for good: ended and reaped (a zombie still counts as there).
inline bool ProcessGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }
