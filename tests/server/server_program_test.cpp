// The real veltrad as a process, started from a folder of its own with its
// ini beside it, which starts the real veltrad_rp from the same folder; real
// datagrams over loopback from this test and from util-linux logger; the
// day's log file, the ini, the trace and the shared memory looked at from
// outside.
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "common/error_text.h"
#include "common/fifo_mapping.h"
#include "common/log_line.h"
#include "common/names.h"
#include "error_check.h"
#include "platform/named_mutex.h"
#include "platform/runtime_dir.h"
#include "platform/window_messages.h"
#include "receiver_test_support.h"
#include "server/log_files.h"
#include "temp_dir.h"

using namespace server;

namespace {

namespace fs = std::filesystem;
using namespace receiver_test;
using namespace std::chrono_literals;

// True while some socket is bound to UDP `port` (read from the kernel's
// table, so that looking does not take the port from the receiver).
bool UdpPortBound(std::uint16_t port) {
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

// The processes running the program at `path` (this test's own copies).
std::vector<int> ProcessesOf(const fs::path& path) {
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
std::string LineAfterStamp(std::uint16_t port, const std::string& datagram) {
  LogLineBuilder builder;
  const std::string_view line =
      builder.Build(LocalTime{2026, 12, 15, 10, 0, 0, 0}, 0x7F000001, port,
                    {reinterpret_cast<const unsigned char*>(datagram.data()), datagram.size()});
  return std::string(line.substr(24, line.size() - 26));
}

class ServerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
    fs::create_directories(bin_);
    fs::create_directories(logs_);
    fs::create_directories(run_);
    fs::permissions(run_, fs::perms::owner_all);
    fs::copy_file(VELTRAD_PATH, server_);
    fs::copy_file(VELTRAD_RP_PATH, receiver_);
  }
  void TearDown() override {
    // A receiver that outlived a failed test.
    for (int pid : ProcessesOf(receiver_)) kill(pid, SIGKILL);
  }

  void WriteIni(const std::string& lines) {
    WriteFile(ini_, "[Setup]\r\nPortNumber=" + std::to_string(port_) + "\r\nLogSaveFolder=" + logs_.string() +
                        "\r\nDebugLogMode=2\r\nDebugLogInit=1\r\nDebugLogFinish=1\r\n" + lines);
  }

  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(run_.string()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VELTRAD_MESSAGE_LOG"), QString::fromStdString(messages_.string()));
    return env;
  }

  // Starts veltrad in bin_ (its current folder, where its trace goes).
  void Start(QProcess& process) {
    process.setProcessEnvironment(Environment());
    process.setWorkingDirectory(QString::fromStdString(bin_.string()));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QString::fromStdString(server_.string()), {});
    ASSERT_TRUE(process.waitForStarted());
  }
  void StartAndWaitForTheReceiver() {
    Start(server_process_);
    ASSERT_TRUE(PumpUntil([&] { return UdpPortBound(port_); })) << Trace() << ReadFile(messages_.string());
  }

  // Waits until the receiver has put `lines` lines into the ring since the start.
  bool RingHolds(int lines) {
    platform::FileMapping mapping;
    platform::MappedView view;
    if (!OpenFifoMapping(mapping).ok() || !MapFifoView(mapping, view).ok()) return false;
    const TMMFIFO& ring = *FifoOf(view);
    return PumpUntil([&] {
      const std::string_view data(reinterpret_cast<const char*>(ring.Data),
                                  static_cast<std::size_t>(std::atomic_ref(const_cast<TMMFIFO&>(ring).WP).load()));
      return Occurrences(std::string(data), "\r\n") >= lines;
    });
  }

  // Asks the server to end as at a log-off and returns its exit code (-1 for a crash or no end).
  int Terminate(QProcess& process) {
    process.terminate();
    if (!PumpUntil([&] { return process.state() == QProcess::NotRunning; })) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  std::string Trace() const { return ReadFile((bin_ / "DebugLog.txt").string()); }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(logs_)) {
      for (std::string& line : Lines(ReadFile(entry.path().string()))) all.push_back(std::move(line));
    }
    return all;
  }
  std::vector<std::string> LogLinesAfterStamps() const {
    std::vector<std::string> lines = LogLines();
    for (std::string& line : lines) line.erase(0, 24);
    return lines;
  }
  std::string ShmPath() const { return "/dev/shm" + platform::SharedMemoryName(names::kFifoMapping); }

  TempDir tmp_;
  const fs::path bin_ = tmp_.path() / "bin";
  const fs::path logs_ = tmp_.path() / "logs";
  const fs::path run_ = tmp_.path() / "run";
  const fs::path messages_ = tmp_.path() / "messages.txt";
  const fs::path server_ = bin_ / "veltrad";
  const fs::path receiver_ = bin_ / names::kReceiverExecutable;
  const std::string ini_ = (bin_ / "veltrad.ini").string();
  const std::uint16_t port_ = FreeUdpPort();
  UdpSocket sender_;
  QProcess server_process_;
};

TEST_F(ServerProgramTest, DatagramsOfEveryShapeReachTheDaysFileAndALogOffClosesForReal) {
  WriteIni("");
  StartAndWaitForTheReceiver();

  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  const std::vector<std::string> datagrams = {
      "<13>Dec 15 10:00:00 host app[1]: plain text",
      "",
      "ends in CR LF\r\n",
      "two CR LF at the end\r\n\r\n",
      allBytes,
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e UTF-8",
      std::string(9000, 'L'),                   // more than a datagram counts
      std::string(3000, '\x01'),                // escapes past the payload's limit
  };
  for (const std::string& d : datagrams) ASSERT_TRUE(sender_.SendTo(port_, d));
  const QString logger = QStandardPaths::findExecutable(QStringLiteral("logger"));
  const bool haveLogger = !logger.isEmpty();
  if (haveLogger) {
    for (const char* format : {"--rfc3164", "--rfc5424"}) {
      EXPECT_EQ(QProcess::execute(logger, {QStringLiteral("--udp"), QStringLiteral("--server"), QStringLiteral("127.0.0.1"),
                                           QStringLiteral("--port"), QString::number(port_), QString::fromLatin1(format),
                                           QStringLiteral("--tag"), QStringLiteral("e2e"),
                                           QStringLiteral("from logger ") + QString::fromLatin1(format)}),
                0);
      // Each logger run comes from its own port: keep the two in order.
      ASSERT_TRUE(RingHolds(static_cast<int>(datagrams.size()) + (format[5] == '3' ? 1 : 2)));
    }
  }
  const int expected = static_cast<int>(datagrams.size()) + (haveLogger ? 2 : 0);
  ASSERT_TRUE(RingHolds(expected));

  EXPECT_EQ(Terminate(server_process_), 0);
  // The receiver was told first and ended: its window, its mark and its process are gone.
  // The receiver ends once it has answered the server: wait for it, not for a moment.
  EXPECT_TRUE(PumpUntil([&] { return ProcessesOf(receiver_).empty(); }));
  EXPECT_FALSE(platform::IsNamedMutexHeld(names::kReceiverMutex));
  EXPECT_FALSE(fs::exists(ShmPath()));
  const std::string trace = Trace();
  EXPECT_NE(trace.find("FindWindow(WM_UDPRecv_Close): OK\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("SendMessage(WM_UDPRecv_Close): 0\r\n"), std::string::npos) << trace;

  const std::vector<std::string> lines = LogLinesAfterStamps();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(expected));
  for (std::size_t i = 0; i < datagrams.size(); ++i) EXPECT_EQ(lines[i], LineAfterStamp(port_, datagrams[i])) << i;
  if (haveLogger) {
    const std::string head = "127.0.0.1(" + std::to_string(port_) + ") <13>";
    EXPECT_TRUE(lines[datagrams.size()].starts_with(head)) << lines[datagrams.size()];
    EXPECT_TRUE(lines[datagrams.size()].ends_with("e2e: from logger --rfc3164")) << lines[datagrams.size()];
    EXPECT_TRUE(lines[datagrams.size() + 1].starts_with(head + "1 ")) << lines[datagrams.size() + 1];
    EXPECT_TRUE(lines[datagrams.size() + 1].ends_with("from logger --rfc5424")) << lines[datagrams.size() + 1];
  }
  // Every setting is in the ini, written back at the close.
  for (const char* key : {"WindowState", "Top", "Left", "Height", "Width", "LogDisplayLinesMax", "PortNumber"}) {
    EXPECT_NE(IniInt(ini_, key), -99999) << key;
  }
  EXPECT_EQ(ReadFile(messages_.string()), "");
}

TEST_F(ServerProgramTest, SecondStartWhileHiddenInTheTrayEndsAndLeavesOneServerOneReceiver) {
  WriteIni("StayInTrayAtRun=1\r\n");
  StartAndWaitForTheReceiver();
  const std::vector<int> receivers = ProcessesOf(receiver_);
  ASSERT_EQ(receivers.size(), 1u);

  QProcess second;
  Start(second);
  ASSERT_TRUE(PumpUntil([&] { return second.state() == QProcess::NotRunning; }));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(ProcessesOf(receiver_), receivers);
  EXPECT_EQ(ProcessesOf(server_).size(), 1u);

  // The first server still receives, and a log-off in tray mode is a full close.
  ASSERT_TRUE(sender_.SendTo(port_, "after the second start"));
  ASSERT_TRUE(RingHolds(1));
  EXPECT_EQ(Terminate(server_process_), 0);
  // The receiver ends once it has answered the server: wait for it, not for a moment.
  EXPECT_TRUE(PumpUntil([&] { return ProcessesOf(receiver_).empty(); }));
  EXPECT_EQ(LogLinesAfterStamps(), std::vector<std::string>{LineAfterStamp(port_, "after the second start")});
}

TEST_F(ServerProgramTest, ReceiverKilledBeforeTheCloseStillLeavesEveryLineInTheFile) {
  WriteIni("");
  StartAndWaitForTheReceiver();
  for (const char* d : {"one", "two", "three"}) ASSERT_TRUE(sender_.SendTo(port_, d));
  ASSERT_TRUE(RingHolds(3));
  for (int pid : ProcessesOf(receiver_)) kill(pid, SIGKILL);
  ASSERT_TRUE(PumpUntil([&] {
    platform::Window gone;
    return !platform::FindWindow(names::kReceiverClass, names::kReceiverCaption, gone).ok();
  }));

  EXPECT_EQ(Terminate(server_process_), 0);
  EXPECT_EQ(LogLinesAfterStamps(), (std::vector<std::string>{LineAfterStamp(port_, "one"), LineAfterStamp(port_, "two"),
                                                             LineAfterStamp(port_, "three")}));
  EXPECT_NE(Trace().find("FindWindow(WM_UDPRecv_Close): " + GetErrorText(ECONNREFUSED)), std::string::npos) << Trace();
  EXPECT_FALSE(fs::exists(ShmPath()));
}

TEST_F(ServerProgramTest, MissingReceiverIsTracedAndTheServerRunsOn) {
  fs::remove(receiver_);
  WriteIni("");
  Start(server_process_);
  ASSERT_TRUE(PumpUntil([&] { return Trace().find("MapViewOfFile OK\r\n") != std::string::npos; }));
  ASSERT_TRUE(PumpUntil([&] { return Trace().find(GetErrorText(ENOENT)) != std::string::npos; })) << Trace();
  EXPECT_EQ(server_process_.state(), QProcess::Running);
  EXPECT_EQ(Terminate(server_process_), 0);
  EXPECT_NE(Trace().find("FindWindow(WM_UDPRecv_Close): "), std::string::npos);
}

// The receiver that cannot bind the port ends (its exit status carries the
// bind's error); the server runs on.
TEST_F(ServerProgramTest, PortTakenByAnotherProgramLeavesTheServerRunningAndTheReceiverEnds) {
  UdpSocket holder(port_);
  ASSERT_EQ(holder.bind_error(), 0);
  WriteIni("");
  // The receiver's trace shows that it got as far as the bind.
  WriteFile((bin_ / "veltrad_rp.ini").string(), "[Setup]\r\nDebugLogMode=2\r\n");
  Start(server_process_);
  const std::string receiverTrace = (bin_ / "UDPRecvLog.txt").string();
  ASSERT_TRUE(PumpUntil([&] { return ReadFile(receiverTrace).find("MapViewOfFile OK") != std::string::npos; }))
      << Trace() << ReadFile(receiverTrace);
  EXPECT_TRUE(PumpUntil([&] { return ProcessesOf(receiver_).empty(); }));
  EXPECT_EQ(server_process_.state(), QProcess::Running);
  EXPECT_EQ(Terminate(server_process_), 0);
}

TEST_F(ServerProgramTest, RingThatCannotBeCreatedEndsTheServerWithAnError) {
  std::string runtimeDir;
  ASSERT_TRUE(Succeeded(platform::EnsureRuntimeDir(runtimeDir)));
  std::ofstream(ShmPath()).put('x');
  if (chown(ShmPath().c_str(), 65534, 65534) != 0) {
    fs::remove(ShmPath());
    GTEST_SKIP() << "needs root to give the ring to another user";
  }
  WriteIni("");
  Start(server_process_);
  ASSERT_TRUE(PumpUntil([&] { return server_process_.state() == QProcess::NotRunning; }));
  EXPECT_EQ(server_process_.exitStatus(), QProcess::NormalExit);
  EXPECT_NE(server_process_.exitCode(), 0);
  EXPECT_NE(ReadFile(messages_.string()).find("CreateFileMapping: " + GetErrorText(EPERM).substr(0, 3)), std::string::npos)
      << ReadFile(messages_.string());
  // The receiver ends once it has answered the server: wait for it, not for a moment.
  EXPECT_TRUE(PumpUntil([&] { return ProcessesOf(receiver_).empty(); }));
  fs::remove(ShmPath());
}

}  // namespace
