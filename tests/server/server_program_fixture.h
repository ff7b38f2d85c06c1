// What the tests of the real veltrad as a process share: a folder of its own
// with copies of veltrad and veltrad_rp and the ini beside them, a runtime
// folder of its own (so its ring, marks and windows are the test's alone),
// the message boxes logged to a file, the programs' stderr in a file, and
// ways to look at the port, the processes, the ring and the log files from
// outside. Tests run as root may start veltrad as another user.
#pragma once

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QProcess>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include "common/names.h"
#include "common/ring/mmfifo.h"
#include "common/syslog/log_line.h"
#include "platform/runtime_dir.h"
#include "platform/shared_memory.h"
#include "receiver_test_support.h"
#include "temp_dir.h"

namespace server_program {

namespace fs = std::filesystem;

// True while some socket is bound to UDP `port` (read from the kernel's
// table, so that looking does not take the port from the receiver).
inline bool UdpPortBound(std::uint16_t port) {
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X ", port);
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
      // "  sl  local_address rem_address ...": the local address comes first.
      const std::size_t colon = line.find(':');
      const std::size_t local = line.find_first_not_of(' ', colon + 1);
      if (line.compare(line.find(':', local), 6, wanted) == 0) return true;
    }
  }
  return false;
}

// The processes running the program at `path` (this test's own copies). A
// process that has ended but was not reaped yet is not among them.
inline std::vector<int> ProcessesOf(const fs::path& path) {
  std::vector<int> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) == path) pids.push_back(std::stoi(name));
  }
  return pids;
}

// What the receiver makes of `datagram` sent to `port`, less the time stamp
// and the CR LF.
inline std::string LineAfterStamp(std::uint16_t port, const std::string& datagram) {
  LogLineBuilder builder;
  const std::string_view line =
      builder.Build(LocalTime{2026, 12, 15, 10, 0, 0, 0}, 0x7F000001, port,
                    {reinterpret_cast<const unsigned char*>(datagram.data()), datagram.size()});
  return std::string(line.substr(24, line.size() - 26));
}

// A user other than root to run veltrad as.
struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};

// "nobody", when this test runs as root and the account exists.
inline std::optional<Account> NobodyWhenRoot() {
  if (geteuid() != 0) return std::nullopt;
  const passwd* entry = getpwnam("nobody");
  if (entry == nullptr) return std::nullopt;
  return Account{entry->pw_uid, entry->pw_gid};
}

class ServerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
    fs::create_directories(bin_);
    fs::create_directories(logs_);
    fs::create_directories(run_);
    fs::create_directories(home_);
    fs::permissions(run_, fs::perms::owner_all);
    fs::copy_file(VELTRAD_PATH, server_);
    fs::copy_file(VELTRAD_RP_PATH, receiver_);
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "--- stderr of the programs:\n" << ReadFile(stderr_.string()) << "---\n";
    // Whatever a failed test left running, the servers first so that none
    // starts a receiver again; then the ring a killed server left.
    for (int pid : ProcessesOf(server_)) kill(pid, SIGKILL);
    for (int pid : ProcessesOf(receiver_)) kill(pid, SIGKILL);
    std::error_code ignored;
    fs::remove(ShmPath(), ignored);
    fs::remove(platform::MemoryFolderOf(RuntimeDir()), ignored);  // only when empty
  }

  void WriteIni(const std::string& lines) {
    WriteFile(ini_, "[Setup]\r\nPortNumber=" + std::to_string(port_) + "\r\nLogSaveFolder=" + logs_.string() +
                        "\r\nDebugLogMode=2\r\nDebugLogInit=1\r\nDebugLogFinish=1\r\n" + lines);
  }

  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(run_.string()));
    if (!sessionDir_) env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VELTRAD_MESSAGE_LOG"), QString::fromStdString(messages_.string()));
    for (const auto& [name, value] : environment_) env.insert(name, value);
    return env;
  }

  // Starts veltrad. As this test's user it runs in bin_ (its current folder,
  // where its trace goes); as `account` in home_, which is that user's. The
  // stderr of veltrad and of the receivers it starts is appended to stderr_.
  void Start(QProcess& process, std::optional<Account> account = std::nullopt) {
    QProcessEnvironment env = Environment();
    process.setWorkingDirectory(QString::fromStdString(bin_.string()));
    if (account) {
      env.insert(QStringLiteral("HOME"), QString::fromStdString(home_.string()));
      process.setWorkingDirectory(QString::fromStdString(home_.string()));
      process.setChildProcessModifier([user = *account] {
        // In the child between fork and exec: system calls only.
        if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) _exit(126);
      });
    }
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(QString::fromStdString(stderr_.string()), QIODevice::Append);
    process.start(QString::fromStdString(server_.string()), arguments_);
    ASSERT_TRUE(process.waitForStarted());
  }
  void StartAndWaitForTheReceiver() {
    Start(server_process_);
    ASSERT_TRUE(PumpUntil([&] { return UdpPortBound(port_); })) << Trace() << ReadFile(messages_.string());
  }

  // Lets `account` use what a run of veltrad needs beyond the programs
  // themselves: the way into the test's folder, the runtime folder, its home,
  // the log folder and the message log. bin_ stays root's.
  void OpenTo(const Account& account) {
    fs::permissions(tmp_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    WriteFile(messages_.string(), "");
    for (const fs::path& path : {run_, home_, logs_, messages_}) {
      ASSERT_EQ(chown(path.c_str(), account.uid, account.gid), 0) << path;
    }
  }

  // Writes the ini veltrad reads when run as `account` from bin_, which that
  // user cannot write: the one in its ~/.config/veltrad/, made that user's.
  void WriteUserIni(const Account& account, const std::string& text) {
    const fs::path config = home_ / ".config" / "veltrad";
    fs::create_directories(config);
    WriteFile((config / "veltrad.ini").string(), text);
    for (const fs::path& path : {home_ / ".config", config, config / "veltrad.ini"}) {
      ASSERT_EQ(chown(path.c_str(), account.uid, account.gid), 0) << path;
    }
  }

  // Data[0, WP) of this test's ring, read through its shared-memory object
  // (so also the ring of another user, or of a server that is gone); empty
  // when there is none. Enough for the tests' traffic, which never wraps.
  std::string RingText() const { return RingText(ShmPath()); }
  std::string RingText(const std::string& ringFile) const {
    std::ifstream file(ringFile, std::ios::binary);
    std::int32_t wp = 0;
    if (!file.read(reinterpret_cast<char*>(&wp), sizeof wp) || wp <= 0 || wp >= FIFO_SIZE) return {};
    std::string data(static_cast<std::size_t>(wp), '\0');
    file.seekg(offsetof(TMMFIFO, Data));
    if (!file.read(data.data(), wp)) return {};
    return data;
  }
  // Waits until the receiver has put `lines` lines into the ring since it was made.
  bool RingHolds(int lines) {
    return PumpUntil([&] { return Occurrences(RingText(), "\r\n") >= lines; });
  }

  // Asks the server to end as at a log-off and returns its exit code (-1 for a crash or no end).
  int Terminate(QProcess& process) {
    process.terminate();
    if (!PumpUntil([&] { return process.state() == QProcess::NotRunning; })) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  std::string Trace() const { return ReadFile((bin_ / "DebugLog.txt").string()); }
  std::string Stderr() const { return ReadFile(stderr_.string()); }
  std::string Messages() const { return ReadFile(messages_.string()); }
  // The lines of the log files in `folder`, the files in the order of their dates.
  std::vector<std::string> LogLines(const fs::path& folder) const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("log-") && name.ends_with(".log")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> all;
    for (const fs::path& file : files) {
      for (std::string& line : Lines(ReadFile(file.string()))) all.push_back(std::move(line));
    }
    return all;
  }
  std::vector<std::string> LogLines() const { return LogLines(logs_); }
  std::vector<std::string> LogLinesAfterStamps() const {
    std::vector<std::string> lines = LogLines();
    for (std::string& line : lines) line.erase(0, 24);
    return lines;
  }
  // The programs' runtime folder (under XDG_RUNTIME_DIR = run_).
  std::string RuntimeDir() const { return (run_ / "veltrad").string(); }
  // The file of this test's ring (see platform/shared_memory.h): the one of
  // its two places that holds it (the folder in /dev/shm first), or the
  // first when neither does. Looked at from outside, so that it finds the
  // ring of another user too.
  std::string ShmPath() const {
    const std::string file = std::string("/shm.") + names::kFifoMapping;
    const std::string inMemory = platform::MemoryFolderOf(RuntimeDir()) + file;
    std::error_code ec;
    return fs::exists(inMemory, ec) || !fs::exists(RuntimeDir() + file, ec) ? inMemory : RuntimeDir() + file;
  }

  TempDir tmp_;
  const fs::path bin_ = tmp_.path() / "bin";
  const fs::path logs_ = tmp_.path() / "logs";
  const fs::path run_ = tmp_.path() / "run";
  const fs::path home_ = tmp_.path() / "home";
  const fs::path messages_ = tmp_.path() / "messages.txt";
  const fs::path stderr_ = tmp_.path() / "stderr.txt";
  const fs::path server_ = bin_ / "veltrad";
  const fs::path receiver_ = bin_ / names::kReceiverExecutable;
  const std::string ini_ = (bin_ / "veltrad.ini").string();
  const std::uint16_t port_ = receiver_test::FreeUdpPort();
  receiver_test::UdpSocket sender_;
  QProcess server_process_;
  bool sessionDir_ = true;                                // whether the programs get XDG_RUNTIME_DIR
  QStringList arguments_;                                 // veltrad's command line
  std::vector<std::pair<QString, QString>> environment_;  // more variables for the programs
};

}  // namespace server_program
