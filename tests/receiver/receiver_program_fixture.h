// The real veltrad_rp as a child process, for the program tests: started
// from a folder of its own (its ini beside it, its trace file in its current
// folder, its stderr in a file), with the test process standing in for the
// server (window and ring); and the peers those tests run beside it.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/names.h"
#include "platform/unique_fd.h"
#include "platform/window_messages.h"
#include "receiver_test_support.h"
#include "temp_dir.h"

extern char** environ;

namespace receiver_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ReceiverProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", tmp_.path().c_str(), 1);
    fs::create_directory(bin_);
    fs::create_directory(work_);
    // The ini lies beside the executable: each test runs its own copy.
    fs::copy_file(VELTRAD_RP_PATH, program_);
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (pid_t pid : others_) {
      if (pid <= 0) continue;  // reaped already: the number may be someone else's now
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  void WriteIni(const std::string& lines) { WriteFile(ini_, "[Setup]\r\n" + lines); }

  // Starts a copy of the program in work_ and returns its pid. It dies with
  // this test process, so nothing is left behind after a crash.
  pid_t Start() {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.push_back("QT_QPA_PLATFORM=offscreen");
    env_text.push_back("VELTRAD_MESSAGE_LOG=" + messages_);
    std::vector<char*> env;
    for (std::string& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    std::string program = program_;
    std::vector<std::string> argText = args_;
    std::vector<char*> argv = {program.data()};
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string work = work_;
    const pid_t parent = getpid();
    // Every start appends to the one file.
    const platform::UniqueFd errors(open(stderr_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    EXPECT_TRUE(errors.valid()) << stderr_ << ": " << std::strerror(errno);

    const pid_t pid = fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
      if (chdir(work.c_str()) != 0) _exit(126);
      if (dup2(errors.get(), STDERR_FILENO) < 0) _exit(126);
      execve(argv[0], argv.data(), env.data());
      _exit(127);
    }
    EXPECT_GT(pid, 0);
    return pid;
  }

  void StartReceiver() { pid_ = Start(); }

  // A stand-in for the server's window in a process of its own, which a test
  // can kill outright; it answers every message of the receiver with 0.
  pid_t StartServerWindow() {
    char* argv[] = {const_cast<char*>(WINDOW_HOST_PATH), const_cast<char*>(names::kServerClass),
                    const_cast<char*>(names::kServerCaption), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, WINDOW_HOST_PATH, nullptr, nullptr, argv, environ), 0);
    others_.push_back(pid);
    platform::Window window;
    EXPECT_TRUE(PumpUntil([&] {
      return platform::FindWindow(names::kServerClass, names::kServerCaption, window).ok();
    })) << "the stand-in window never appeared";
    return pid;
  }

  // The exit status once the process has ended (and `pid` set to 0), or -1
  // when it still runs at the deadline.
  static int WaitForExit(pid_t& pid, std::chrono::milliseconds timeout = 20s) {
    int status = 0;
    if (!PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout)) return -1;
    pid = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Sends pings until the receiver has put a line into the ring, then one
  // last datagram, and drains every line up to that one: datagrams are
  // handled in order, so the ring is empty of pings afterwards.
  void WaitUntilListening(FakeServer& server, std::uint16_t port) {
    ASSERT_TRUE(PumpUntil([&] {
      sender_.SendTo(port, "ping");
      return PendingLog(*server.ring()) > 0;
    })) << "the receiver never received; messages: "
        << ReadFile(messages_);
    ASSERT_TRUE(sender_.SendTo(port, "last ping"));
    ASSERT_TRUE(PumpUntil([&] {
      const std::vector<std::string> lines = server.DrainLines();
      return !lines.empty() && lines.back().ends_with(") last ping");
    }));
  }

  platform::Error SendToReceiver(std::uint32_t msg, platform::LRESULT& result) {
    platform::Window receiver;
    platform::Error err = platform::FindWindow(names::kReceiverClass, names::kReceiverCaption, receiver);
    if (!err.ok()) return err;
    return platform::SendMessage(receiver, msg, 0, 0, result, 20s);
  }

  bool RingMappedBy(pid_t pid) const {
    return ReadFile("/proc/" + std::to_string(pid) + "/maps").find(names::kFifoMapping) != std::string::npos;
  }

  using LRESULT = platform::LRESULT;

  TempDir tmp_;
  std::string bin_ = tmp_.file("bin");
  std::string work_ = tmp_.file("work");
  std::string program_ = bin_ + "/veltrad_rp";
  std::string ini_ = program_ + ".ini";
  std::string trace_ = work_ + "/UDPRecvLog.txt";
  std::string messages_ = tmp_.file("messages");
  std::string stderr_ = tmp_.file("stderr");
  UdpSocket sender_;
  std::vector<std::string> args_;  // the program's arguments
  pid_t pid_ = 0;
  std::vector<pid_t> others_;
};

// Runs a program of the system with `input` on its standard input; its exit
// status, or -1 when it cannot be run or does not end.
inline int RunProgram(const QString& program, const QStringList& args, const std::string& input,
                      std::string* output = nullptr) {
  QProcess process;
  process.start(program, args);
  if (!process.waitForStarted(10'000)) return -1;
  process.write(input.data(), static_cast<qint64>(input.size()));
  process.closeWriteChannel();
  if (!process.waitForFinished(60'000)) {
    process.kill();
    process.waitForFinished();
    return -1;
  }
  if (output != nullptr) *output = process.readAll().toStdString();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

inline bool Installed(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

inline std::string Numbered(const std::string& prefix, int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += prefix + " " + std::to_string(i) + "\n";
  return text;
}

inline std::vector<std::string> Counting(int n) {
  std::vector<std::string> numbers;
  for (int i = 1; i <= n; ++i) numbers.push_back(std::to_string(i));
  return numbers;
}

// Starts the program `args` names (its full path first), its standard error in
// the file `errors`. It dies with this test process; -1 when it cannot start.
inline pid_t StartPeer(std::vector<std::string> args, const std::string& errors) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const platform::UniqueFd err(open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!err.valid()) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
    if (dup2(err.get(), STDERR_FILENO) < 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// True when something accepts a TCP connection on 127.0.0.1:`port`.
inline bool Accepting(std::uint16_t port) {
  const platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

}  // namespace receiver_test
