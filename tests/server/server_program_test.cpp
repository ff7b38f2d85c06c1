// The real veltrad as a process, started from a folder of its own with its
// ini beside it, which starts the real veltrad_rp from the same folder; real
// datagrams over loopback from this test and from util-linux logger; the
// day's log file, the ini, the trace, the messages and the shared memory
// looked at from outside.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <QProcess>
#include <QStandardPaths>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/error_text.h"
#include "common/names.h"
#include "common/syslog/listen_failure.h"
#include "error_check.h"
#include "mount_namespace.h"
#include "platform/named_mutex.h"
#include "platform/runtime_dir.h"
#include "platform/unique_fd.h"
#include "platform/window_messages.h"
#include "receiver_test_support.h"
#include "server_program_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace receiver_test;
using namespace server_program;
using namespace std::chrono_literals;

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
      std::string(9000, 'L'),     // more than a datagram counts
      std::string(3000, '\x01'),  // escapes past the payload's limit
  };
  for (const std::string& d : datagrams) ASSERT_TRUE(sender_.SendTo(port_, d));
  const QString logger = QStandardPaths::findExecutable(QStringLiteral("logger"));
  const bool haveLogger = !logger.isEmpty();
  if (haveLogger) {
    for (const char* format : {"--rfc3164", "--rfc5424"}) {
      EXPECT_EQ(
          QProcess::execute(logger, {QStringLiteral("--udp"), QStringLiteral("--server"), QStringLiteral("127.0.0.1"),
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
  EXPECT_EQ(Messages(), "");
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

// A receiver that cannot be started or cannot listen is a problem the user
// must solve: it is told in a message box and on stderr, and the server runs
// on (it tries again later).
TEST_F(ServerProgramTest, MissingReceiverIsToldTracedAndTheServerRunsOn) {
  fs::remove(receiver_);
  WriteIni("");
  Start(server_process_);
  ASSERT_TRUE(PumpUntil([&] { return Trace().find("MapViewOfFile OK\r\n") != std::string::npos; }));
  ASSERT_TRUE(PumpUntil([&] { return Trace().find(GetErrorText(ENOENT)) != std::string::npos; })) << Trace();
  ASSERT_TRUE(PumpUntil([&] { return Messages().find("veltrad_rp cannot be started: ") != std::string::npos; }))
      << Messages();
  EXPECT_NE(Messages().find(std::strerror(ENOENT)), std::string::npos) << Messages();
  EXPECT_NE(Stderr().find("veltrad: veltrad_rp cannot be started: "), std::string::npos) << Stderr();
  EXPECT_EQ(server_process_.state(), QProcess::Running);
  EXPECT_EQ(Terminate(server_process_), 0);
  EXPECT_NE(Trace().find("FindWindow(WM_UDPRecv_Close): "), std::string::npos);
}

// Installed, the receiver lives in libexec/veltrad/ beside the programs'
// bin/: the server starts it from there.
TEST_F(ServerProgramTest, InstalledReceiverIsStartedFromItsLibexecFolder) {
  const fs::path installed = tmp_.path() / "libexec" / "veltrad" / names::kReceiverExecutable;
  fs::create_directories(installed.parent_path());
  fs::rename(receiver_, installed);
  struct EndReceivers {
    const fs::path& path;
    ~EndReceivers() {
      for (int pid : ProcessesOf(path)) kill(pid, SIGKILL);
    }
  } endReceivers{installed};
  WriteIni("");

  StartAndWaitForTheReceiver();
  EXPECT_EQ(ProcessesOf(installed).size(), 1u);
  ASSERT_TRUE(sender_.SendTo(port_, "from the installed receiver"));
  ASSERT_TRUE(RingHolds(1));
  EXPECT_EQ(Terminate(server_process_), 0);
  EXPECT_EQ(LogLinesAfterStamps(), std::vector<std::string>{LineAfterStamp(port_, "from the installed receiver")});
}

// A fresh portable folder: what the two programs make there (the log folder
// and its parents, the day's file, the trace, the receiver's ini) is their
// user's alone whatever the umask, the log files and their folders the
// group's to read too with LogGroupRead=1; the ini that was there keeps its
// mode through the write-back.
class FreshLayoutTest : public ServerProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(FreshLayoutTest, WhatTheProgramsMakeIsPrivateUnlessLogGroupReadSaysSo) {
  const int groupRead = GetParam();
  const fs::path logs = bin_ / "logs" / "days";
  WriteFile(ini_, "[Setup]\r\nPortNumber=" + std::to_string(port_) + "\r\nLogSaveFolder=" + logs.string() +
                      "\r\nDebugLogMode=2\r\nDebugLogInit=1\r\nLogGroupRead=" + std::to_string(groupRead) + "\r\n");
  ASSERT_EQ(chmod(ini_.c_str(), 0644), 0);
  const mode_t previous = umask(022);
  StartAndWaitForTheReceiver();  // the receiver, started by the server, has its umask
  umask(previous);
  ASSERT_TRUE(sender_.SendTo(port_, "a line"));
  ASSERT_TRUE(RingHolds(1));
  EXPECT_EQ(Terminate(server_process_), 0);
  EXPECT_TRUE(PumpUntil([&] { return ProcessesOf(receiver_).empty(); }));

  auto modeOf = [](const fs::path& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return static_cast<unsigned>(st.st_mode & 07777);
  };
  const unsigned file = groupRead == 1 ? 0640 : 0600;
  const unsigned folder = groupRead == 1 ? 0750 : 0700;
  ASSERT_EQ(LogLines(logs).size(), 1u);
  for (const auto& entry : fs::directory_iterator(logs)) EXPECT_EQ(modeOf(entry.path()), file) << entry.path();
  EXPECT_EQ(modeOf(logs), folder);
  EXPECT_EQ(modeOf(bin_ / "logs"), folder);
  EXPECT_EQ(modeOf(bin_ / "DebugLog.txt"), 0600u);
  EXPECT_EQ(modeOf(bin_ / (std::string(names::kReceiverExecutable) + ".ini")), 0600u);
  EXPECT_EQ(modeOf(ini_), 0644u);
  EXPECT_EQ(IniInt(ini_, "LogGroupRead"), groupRead);
}

INSTANTIATE_TEST_SUITE_P(LogGroupRead, FreshLayoutTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 1 ? "GroupRead" : "Private"; });

// Started from a terminal, the server says in one line where it receives
// and where the files go, and the offscreen platform's complaints about the
// windows it shows stay out of that terminal.
TEST_F(ServerProgramTest, FromATerminalOneLineTellsThePortAndTheLogFolder) {
  WriteIni("");
  const platform::UniqueFd terminal(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
  ASSERT_TRUE(terminal.valid());
  ASSERT_EQ(grantpt(terminal.get()), 0);
  ASSERT_EQ(unlockpt(terminal.get()), 0);
  const std::string side = ptsname(terminal.get());
  server_process_.setChildProcessModifier([&side] {
    // In the child between fork and exec: system calls only.
    const int fd = open(side.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
  });
  std::string shown;
  const auto readTerminal = [&] {
    char buffer[512];
    for (ssize_t n; (n = read(terminal.get(), buffer, sizeof buffer)) > 0;)
      shown.append(buffer, static_cast<size_t>(n));
  };
  Start(server_process_);
  ASSERT_TRUE(PumpUntil([&] {
    readTerminal();
    return UdpPortBound(port_) && shown.find('\n') != std::string::npos;
  })) << shown;
  // The windows are shown by now; whatever they made Qt say has arrived too.
  ASSERT_TRUE(PumpUntil([&] { return Trace().find("MapViewOfFile OK\r\n") != std::string::npos; }));
  readTerminal();
  EXPECT_EQ(shown,
            "veltrad: receiving on UDP port " + std::to_string(port_) + ", log files in " + logs_.string() + "\r\n");
  EXPECT_EQ(Terminate(server_process_), 0);
  readTerminal();
  EXPECT_EQ(shown.find("This plugin does not support"), std::string::npos) << shown;
}

// The receiver that cannot bind the port ends (its exit status carries the
// bind's error); the server tells why, in the receiver's own words, and runs on.
TEST_F(ServerProgramTest, PortTakenByAnotherProgramIsToldAndTheServerRunsOn) {
  UdpSocket holder(port_);
  ASSERT_EQ(holder.bind_error(), 0);
  WriteIni("");
  // The receiver's trace shows that it got as far as the bind.
  WriteFile((bin_ / "veltrad_rp.ini").string(), "[Setup]\r\nDebugLogMode=2\r\n");
  Start(server_process_);
  const std::string receiverTrace = (bin_ / "UDPRecvLog.txt").string();
  ASSERT_TRUE(PumpUntil([&] { return ReadFile(receiverTrace).find("MapViewOfFile OK") != std::string::npos; }))
      << Trace() << ReadFile(receiverTrace);
  const std::string text = ListenFailureText(port_, EADDRINUSE, receiver_.string());
  ASSERT_TRUE(PumpUntil([&] { return Messages().find(text) != std::string::npos; })) << Messages();
  EXPECT_NE(Stderr().find(text), std::string::npos) << Stderr();
  EXPECT_EQ(server_process_.state(), QProcess::Running);
  EXPECT_EQ(Terminate(server_process_), 0);
}

// A port beyond 65535 listens on its low 16 bits, as it always has, and says so.
TEST_F(ServerProgramTest, PortBeyond65535IsToldOnStderrAndItsLow16BitsListen) {
  const int stored = port_ + 65536;
  WriteFile(ini_, "[Setup]\r\nPortNumber=" + std::to_string(stored) + "\r\nLogSaveFolder=" + logs_.string() + "\r\n");
  StartAndWaitForTheReceiver();
  EXPECT_NE(Stderr().find("PortNumber=" + std::to_string(stored) + " in " + ini_ +
                          " is not in 1..65535; its low 16 bits, " + std::to_string(port_) + ", are used."),
            std::string::npos)
      << Stderr();
  EXPECT_EQ(Terminate(server_process_), 0);
}

TEST_F(ServerProgramTest, PortBelow1024RefusedToAUserIsToldWithTheSetcapHint) {
  const std::optional<Account> user = NobodyWhenRoot();
  if (!user) GTEST_SKIP() << "needs root, to run veltrad as nobody";
  const std::string unprivileged = ReadFile("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  if (!unprivileged.empty() && std::stoi(unprivileged) <= 514) {
    GTEST_SKIP() << "every user may bind port 514 here";
  }
  OpenTo(*user);
  WriteUserIni(*user, "[Setup]\r\nPortNumber=514\r\nLogSaveFolder=" + logs_.string() + "\r\n");
  Start(server_process_, user);
  const std::string text = ListenFailureText(514, EACCES, receiver_.string());
  ASSERT_TRUE(PumpUntil([&] { return Messages().find(text) != std::string::npos; })) << Messages();
  EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
  EXPECT_NE(text.find("setcap"), std::string::npos) << text;
  EXPECT_NE(Stderr().find(text), std::string::npos) << Stderr();
  EXPECT_EQ(server_process_.state(), QProcess::Running);
  EXPECT_EQ(Terminate(server_process_), 0);
}

// Installed where its user cannot write, veltrad keeps that user's files in
// the user's XDG folders: the ini in ~/.config/veltrad/ and, with no
// LogSaveFolder set, the log files in ~/.local/state/veltrad/logs, made 0700.
TEST_F(ServerProgramTest, UserWhoCannotWriteTheProgramFolderGetsLogsInTheStateFolder) {
  const std::optional<Account> user = NobodyWhenRoot();
  if (!user) GTEST_SKIP() << "needs root, to run veltrad as nobody";
  OpenTo(*user);
  WriteUserIni(*user, "[Setup]\r\nPortNumber=" + std::to_string(port_) + "\r\n");
  Start(server_process_, user);
  ASSERT_TRUE(PumpUntil([&] { return UdpPortBound(port_); })) << Stderr();
  ASSERT_TRUE(sender_.SendTo(port_, "placed"));
  ASSERT_TRUE(RingHolds(1));
  EXPECT_EQ(Terminate(server_process_), 0);

  const fs::path logs = home_ / ".local" / "state" / "veltrad" / "logs";
  std::vector<std::string> lines = LogLines(logs);
  for (std::string& line : lines) line.erase(0, 24);
  EXPECT_EQ(lines, std::vector<std::string>{LineAfterStamp(port_, "placed")}) << Stderr();
  struct stat st {};
  ASSERT_EQ(stat(logs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, user->uid);
  EXPECT_FALSE(fs::exists(ini_));
  EXPECT_NE(ReadFile((home_ / ".config" / "veltrad" / "veltrad.ini").string()).find("PortNumber="), std::string::npos);
}

TEST_F(ServerProgramTest, RingThatCannotBeCreatedEndsTheServerWithAnError) {
  // A file where the runtime folder should be: this user's own mess, which
  // the message names.
  WriteFile(RuntimeDir(), "x");
  WriteIni("");
  Start(server_process_);
  ASSERT_TRUE(PumpUntil([&] { return server_process_.state() == QProcess::NotRunning; }));
  EXPECT_EQ(server_process_.exitStatus(), QProcess::NormalExit);
  EXPECT_NE(server_process_.exitCode(), 0);
  const std::string errorText = GetErrorText(ENOTDIR);
  EXPECT_NE(Messages().find("CreateFileMapping: " + errorText.substr(0, errorText.size() - 2) + "\nlstat " +
                            RuntimeDir() + ": " + std::strerror(ENOTDIR) + "\n"),
            std::string::npos)
      << Messages();
  EXPECT_TRUE(PumpUntil([&] { return ProcessesOf(receiver_).empty(); }));
}

// Another user may take every name in /dev/shm first: the name earlier
// versions gave the ring, and the folder of ours there. The server starts all
// the same, its receiver finds the ring, and what the other user holds stays
// untouched.
TEST_F(ServerProgramTest, NamesAnotherUserTookInDevShmStopNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant names as another user";
  fs::create_directories(RuntimeDir());
  fs::permissions(RuntimeDir(), fs::perms::owner_all);
  // FNV-1a over the runtime folder's path, as the ring's name was made then.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : RuntimeDir()) hash = (hash ^ c) * 1099511628211ull;
  char oldName[80];
  std::snprintf(oldName, sizeof oldName, "/dev/shm/veltrad.%016llx.%s", static_cast<unsigned long long>(hash),
                names::kFifoMapping);
  const std::string folder = platform::MemoryFolderOf(RuntimeDir());
  ASSERT_TRUE(fs::create_directory(folder));
  WriteFile(oldName, "x");
  for (const std::string& planted : {folder, std::string(oldName)}) {
    ASSERT_EQ(chmod(planted.c_str(), 0777), 0);
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
  }

  WriteIni("");
  StartAndWaitForTheReceiver();
  ASSERT_TRUE(sender_.SendTo(port_, "past the squatters"));
  ASSERT_TRUE(RingHolds(1));
  EXPECT_EQ(Terminate(server_process_), 0);
  EXPECT_TRUE(PumpUntil([&] { return ProcessesOf(receiver_).empty(); }));
  EXPECT_EQ(LogLinesAfterStamps(), std::vector<std::string>{LineAfterStamp(port_, "past the squatters")});
  EXPECT_FALSE(fs::exists(RuntimeDir() + "/shm." + names::kFifoMapping));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::exists(oldName));
  fs::remove(folder);
  fs::remove(oldName);
}

// Fills the file system of `folder` to the last byte.
void FillFileSystemOf(const std::string& folder) {
  const platform::UniqueFd fd(open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  const std::string block(4096, 'x');
  while (write(fd.get(), block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, ENOSPC);
}

// The runtime folder on a tmpfs too small for the ring, the only place it
// may go: veltrad says why, with the ring's file, on stderr and in its box,
// starts no receiver, leaves no ring file and ends with status 1.
TEST_F(ServerProgramTest, RingTheOnlyPlaceCannotHoldEndsTheServerAndSaysWhy) {
  if (!InMountNamespace()) {
    if (!RunAgainInMountNamespace()) GTEST_SKIP() << "needs root and unshare -m";
    return;
  }
  const TmpfsMount small(run_.string(), "size=1m,mode=0700");
  ASSERT_TRUE(small.mounted());
  WriteIni("");
  Start(server_process_);
  ASSERT_TRUE(PumpUntil([&] { return server_process_.state() == QProcess::NotRunning; })) << Stderr();
  EXPECT_EQ(server_process_.exitStatus(), QProcess::NormalExit) << "a crash, such as a SIGBUS";
  EXPECT_EQ(server_process_.exitCode(), 1);
  const std::string ring = RuntimeDir() + "/shm." + names::kFifoMapping;
  const std::string reason = "posix_fallocate " + ring + ": " + platform::ErrorText(ENOSPC);
  EXPECT_NE(Stderr().find(reason), std::string::npos) << Stderr();
  EXPECT_NE(Stderr().find("veltrad cannot receive without it and ends."), std::string::npos) << Stderr();
  EXPECT_NE(Messages().find(reason), std::string::npos) << Messages();
  EXPECT_NE(Trace().find("CreateFileMapping: " + GetErrorText(ENOSPC)), std::string::npos) << Trace();
  EXPECT_FALSE(fs::exists(ring));
  EXPECT_TRUE(ProcessesOf(receiver_).empty());
}

// A /dev/shm that another user filled before the start leaves no room for
// the ring there: it goes to the runtime folder, the trace says so, and the
// receiver finds it there.
TEST_F(ServerProgramTest, FullDevShmSendsTheRingToTheRuntimeFolder) {
  if (!InMountNamespace()) {
    if (!RunAgainInMountNamespace()) GTEST_SKIP() << "needs root and unshare -m";
    return;
  }
  const TmpfsMount shm("/dev/shm", "size=1m");
  ASSERT_TRUE(shm.mounted());
  FillFileSystemOf("/dev/shm");
  WriteIni("");
  StartAndWaitForTheReceiver();
  ASSERT_TRUE(sender_.SendTo(port_, "beside a full /dev/shm"));
  ASSERT_TRUE(PumpUntil([&] {
    return Occurrences(RingText(RuntimeDir() + "/shm." + names::kFifoMapping), "\r\n") == 1;
  })) << Stderr();
  EXPECT_EQ(Terminate(server_process_), 0);
  EXPECT_TRUE(PumpUntil([&] { return ProcessesOf(receiver_).empty(); }));
  EXPECT_EQ(LogLinesAfterStamps(), std::vector<std::string>{LineAfterStamp(port_, "beside a full /dev/shm")});
  EXPECT_NE(Trace().find(" Ring folder: " + RuntimeDir() + "\r\n"), std::string::npos) << Trace();
  EXPECT_FALSE(fs::exists(platform::MemoryFolderOf(RuntimeDir())));
}

// Another user fills /dev/shm while lines stream in. The ring's pages were
// all reserved when it was made there, so none of them can fail to be
// touched later: the receiver goes on, and every line reaches the day's file.
TEST_F(ServerProgramTest, DevShmFilledWhileLinesStreamInLosesNoLine) {
  if (!InMountNamespace()) {
    if (!RunAgainInMountNamespace()) GTEST_SKIP() << "needs root and unshare -m";
    return;
  }
  const TmpfsMount shm("/dev/shm", "size=16m,mode=1777");
  ASSERT_TRUE(shm.mounted());
  WriteIni("");
  StartAndWaitForTheReceiver();
  const std::vector<int> receivers = ProcessesOf(receiver_);
  ASSERT_EQ(receivers.size(), 1u);

  std::vector<std::string> sent;
  const auto send = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      sent.push_back("line " + std::to_string(i) + " " + std::string(300, 'x'));
      ASSERT_TRUE(sender_.SendTo(port_, sent.back()));
    }
  };
  send(0, 100);
  const pid_t filler = fork();
  ASSERT_GE(filler, 0);
  if (filler == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int fd = open("/dev/shm/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(4096, 'x');
    while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
    }
    _exit(errno == ENOSPC ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(filler, &status, 0), filler);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody could not fill /dev/shm";
  send(100, 3000);  // about a megabyte of the ring no line had touched yet
  EXPECT_TRUE(RingHolds(3000)) << Stderr();
  EXPECT_EQ(ProcessesOf(receiver_), receivers) << Stderr();

  EXPECT_EQ(Terminate(server_process_), 0) << Stderr();
  EXPECT_TRUE(PumpUntil([&] { return ProcessesOf(receiver_).empty(); }));
  std::vector<std::string> expected;
  for (const std::string& text : sent) expected.push_back(LineAfterStamp(port_, text));
  const std::vector<std::string> logged = LogLinesAfterStamps();
  EXPECT_EQ(logged.size(), expected.size()) << Stderr();
  EXPECT_TRUE(logged == expected) << "the day's file differs from what was sent";
  EXPECT_EQ(Stderr().find("veltrad_rp ended"), std::string::npos) << Stderr();
}

// Without XDG_RUNTIME_DIR the programs meet in /tmp/veltrad-<uid>, which
// another user may take first. veltrad runs as a user id no account has (so
// the /tmp folder is this test's alone), finds that folder taken, says so,
// and it and its receiver meet in a folder in the user's home instead.
TEST_F(ServerProgramTest, RuntimeFolderAnotherUserTookInTmpGivesWayToOneInTheHome) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run veltrad as a user of its own";
  const Account user{0x7ffd0000u + static_cast<uid_t>(getpid() & 0xffff), 0x7ffd0000u};
  const std::string taken = "/tmp/veltrad-" + std::to_string(user.uid);
  ASSERT_TRUE(fs::create_directory(taken));
  ASSERT_EQ(chown(taken.c_str(), 65534, 65534), 0);
  OpenTo(user);
  ASSERT_EQ(chown(bin_.c_str(), user.uid, user.gid), 0);
  sessionDir_ = false;

  WriteIni("");
  Start(server_process_, user);
  ASSERT_TRUE(PumpUntil([&] { return UdpPortBound(port_); })) << Stderr() << Messages();
  ASSERT_TRUE(sender_.SendTo(port_, "met in the home"));
  const std::string runtimeDir = (home_ / ".cache/veltrad-runtime").string();
  const std::string ring = platform::MemoryFolderOf(runtimeDir) + "/shm." + names::kFifoMapping;
  ASSERT_TRUE(PumpUntil([&] { return Occurrences(RingText(ring), "\r\n") == 1; })) << Stderr();
  EXPECT_EQ(Terminate(server_process_), 0);
  EXPECT_TRUE(PumpUntil([&] { return ProcessesOf(receiver_).empty(); }));
  EXPECT_EQ(LogLinesAfterStamps(), std::vector<std::string>{LineAfterStamp(port_, "met in the home")});
  EXPECT_NE(ReadFile((home_ / "DebugLog.txt").string()).find("Runtime folder: " + runtimeDir + "\r\n"),
            std::string::npos);
  EXPECT_NE(Stderr().find("veltrad: lstat " + taken + ": owned by another user (uid 65534); the runtime folder is " +
                          runtimeDir + " instead\n"),
            std::string::npos)
      << Stderr();
  EXPECT_EQ(Messages(), "");
  EXPECT_TRUE(fs::is_directory(taken)) << "another user's folder was touched";
  std::error_code ignored;
  fs::remove(taken, ignored);
  // Qt's own stand-in for XDG_RUNTIME_DIR, named after a user name this
  // user id does not have.
  struct stat st {};
  if (lstat("/tmp/runtime-", &st) == 0 && st.st_uid == user.uid) fs::remove_all("/tmp/runtime-", ignored);
}

// Ctrl+C is the user's own request to end: the server ends although its
// debug window, which refuses to close on its own, is open.
TEST_F(ServerProgramTest, InterruptEndsTheServerWithTheDebugWindowOpen) {
  WriteFile(ini_, "[Setup]\r\nPortNumber=" + std::to_string(port_) + "\r\nLogSaveFolder=" + logs_.string() +
                      "\r\nDebugLogMode=1\r\n");
  StartAndWaitForTheReceiver();
  ASSERT_TRUE(sender_.SendTo(port_, "before Ctrl+C"));
  ASSERT_TRUE(RingHolds(1));
  ASSERT_EQ(kill(static_cast<pid_t>(server_process_.processId()), SIGINT), 0);
  ASSERT_TRUE(PumpUntil([&] { return server_process_.state() == QProcess::NotRunning; }));
  EXPECT_EQ(server_process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(server_process_.exitCode(), 0);
  EXPECT_TRUE(PumpUntil([&] { return ProcessesOf(receiver_).empty(); }));
  EXPECT_EQ(LogLinesAfterStamps(), std::vector<std::string>{LineAfterStamp(port_, "before Ctrl+C")});
  EXPECT_FALSE(fs::exists(ShmPath()));
}

// A veltrad.ini that is a FIFO would hold the server in its first read, deaf
// to SIGTERM: it is no settings file, the defaults hold, that is said once,
// and the close writes nothing into it. (No receiver: the default port is
// not this test's to take.)
TEST_F(ServerProgramTest, IniThatIsAFifoGivesTheDefaultsAndTheServerEndsOnSigterm) {
  fs::remove(receiver_);
  ASSERT_EQ(mkfifo(ini_.c_str(), 0600), 0);
  Start(server_process_);
  ASSERT_TRUE(PumpUntil([&] { return Messages().find("veltrad_rp cannot be started: ") != std::string::npos; }))
      << Messages();
  EXPECT_EQ(Terminate(server_process_), 0);
  EXPECT_EQ(
      Occurrences(Stderr(), ini_ + " is a FIFO, not a regular file; its settings are not read, the defaults hold."), 1)
      << Stderr();
  EXPECT_TRUE(fs::is_fifo(ini_));
}

}  // namespace
