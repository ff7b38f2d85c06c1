// veltrad --service as a process, as systemd starts it: its ini named with
// --config, its runtime and state folders in RUNTIME_DIRECTORY and
// STATE_DIRECTORY, real datagrams over loopback on a high port. SIGHUP takes
// a new port from the ini (or refuses settings Setup would refuse), SIGTERM
// closes for real, and no line is lost on the way; the status file follows.
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QProcess>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "pump_until.h"
#include "receiver_test_support.h"
#include "server/view/status_file.h"
#include "server_program_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace server_program;

std::string Line(int k) { return "service line " + std::to_string(100000 + k); }

class ServiceProgramTest : public ServerProgramTest {
 protected:
  void SetUp() override {
    ServerProgramTest::SetUp();
    fs::create_directories(etc_);
    fs::create_directories(state_);
    // systemd makes the runtime folder (RuntimeDirectoryMode=0750).
    fs::create_directories(RuntimeDir());
    fs::permissions(RuntimeDir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    arguments_ = {QStringLiteral("--service"), QStringLiteral("--config"), QString::fromStdString(serviceIni_)};
    environment_ = {{QStringLiteral("RUNTIME_DIRECTORY"), QString::fromStdString(RuntimeDir())},
                    {QStringLiteral("STATE_DIRECTORY"), QString::fromStdString(state_.string())}};
  }

  void WriteServiceIni(std::uint16_t port, const std::string& more = "") {
    WriteFile(serviceIni_, "[Setup]\r\nPortNumber=" + std::to_string(port) + "\r\nLogSaveFolder=" + logs_.string() +
                               "\r\nLogFlushSeconds=1\r\nLogGroupRead=1\r\n" + more);
  }

  // Sends lines [first, first + count) to `port`; they reach the day's file
  // within a second or so.
  void SendLines(std::uint16_t port, int first, int count) {
    for (int k = first; k < first + count; ++k) {
      ASSERT_TRUE(sender_.SendTo(port, Line(k)));
    }
  }
  bool LoggedLines(int count) {
    return PumpUntil([&] { return static_cast<int>(LogLines().size()) >= count; });
  }

  std::optional<server::ServerStatus> Status() const { return server::ReadStatusFile(statusFile_); }
  bool StatusSays(std::uint16_t port) {
    return PumpUntil([&] {
      const std::optional<server::ServerStatus> status = Status();
      return status && status->receiver == server::ReceiverState::Running && status->counters.port == port;
    });
  }

  void HangUp() { ASSERT_EQ(kill(static_cast<pid_t>(server_process_.processId()), SIGHUP), 0); }

  const fs::path etc_ = tmp_.path() / "etc";
  const fs::path state_ = tmp_.path() / "state";
  const std::string serviceIni_ = (etc_ / "veltrad.ini").string();
  const std::string statusFile_ = RuntimeDir() + "/status";
};

TEST_F(ServiceProgramTest, SigHupTakesTheNewPortAndSigtermLosesNoLine) {
  WriteServiceIni(port_);
  Start(server_process_);
  ASSERT_TRUE(PumpUntil([&] { return UdpPortBound(port_); })) << Stderr();
  ASSERT_TRUE(StatusSays(port_)) << Stderr();

  SendLines(port_, 0, 50);
  ASSERT_TRUE(LoggedLines(50)) << "the service flushes every second";
  struct stat st {};
  ASSERT_EQ(stat(statusFile_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_TRUE(PumpUntil([&] { return Status() && Status()->counters.received == 50; }));

  // Settings that Setup would refuse (a client certificate without its key)
  // are not taken: the receiver stays where it is.
  const std::uint16_t refused = receiver_test::FreeUdpPort();
  WriteServiceIni(refused, "Forward=1\r\nForwardHost=127.0.0.1\r\nForwardTransport=2\r\nForwardCertFile=/c.pem\r\n");
  HangUp();
  ASSERT_TRUE(PumpUntil([&] { return Stderr().find("were not taken") != std::string::npos; })) << Stderr();
  EXPECT_FALSE(UdpPortBound(refused));
  SendLines(port_, 50, 10);
  ASSERT_TRUE(LoggedLines(60));

  // A settings file that is gone is no reason to fall back to the defaults.
  fs::rename(serviceIni_, serviceIni_ + ".away");
  HangUp();
  ASSERT_TRUE(PumpUntil([&] { return Stderr().find("the settings stay as they are") != std::string::npos; }))
      << Stderr();
  EXPECT_TRUE(UdpPortBound(port_));
  fs::rename(serviceIni_ + ".away", serviceIni_);

  // A new port: the receiver moves there; what came before stays.
  const std::uint16_t moved = receiver_test::FreeUdpPort();
  WriteServiceIni(moved);
  const std::string stored = ReadFile(serviceIni_);
  HangUp();
  ASSERT_TRUE(PumpUntil([&] { return UdpPortBound(moved) && !UdpPortBound(port_); })) << Stderr();
  ASSERT_TRUE(StatusSays(moved)) << Stderr();
  SendLines(moved, 60, 40);

  // SIGTERM right after: the close writes what the last flush did not.
  ASSERT_TRUE(PumpUntil([&] { return Occurrences(RingText(), "\r\n") >= 100; }));
  EXPECT_EQ(Terminate(server_process_), 0) << Stderr();
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 100u) << Stderr();
  for (int k = 0; k < 100; ++k) {
    const std::uint16_t port = k < 60 ? port_ : moved;
    EXPECT_EQ(lines[k].substr(24), LineAfterStamp(port, Line(k))) << k;
  }
  EXPECT_TRUE(ProcessesOf(receiver_).empty());
  EXPECT_FALSE(fs::exists(statusFile_)) << "a status left behind speaks of a server that is gone";
  EXPECT_EQ(ReadFile(serviceIni_), stored) << "the service's ini is only read";
  // The log files are for the group too (LogGroupRead=1).
  for (const auto& entry : fs::directory_iterator(logs_)) {
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
        << entry.path();
  }
  EXPECT_FALSE(fs::exists(ini_)) << "nothing beside the program";
}

TEST_F(ServiceProgramTest, SecondServiceInTheSameRuntimeFolderEndsWithAFailure) {
  WriteServiceIni(port_);
  Start(server_process_);
  ASSERT_TRUE(PumpUntil([&] { return UdpPortBound(port_); })) << Stderr();
  QProcess second;
  Start(second);
  ASSERT_TRUE(second.waitForFinished(60'000));
  EXPECT_EQ(second.exitCode(), 1);
  EXPECT_NE(Stderr().find("a veltrad runs already in the runtime folder " + RuntimeDir()), std::string::npos)
      << Stderr();
  EXPECT_TRUE(UdpPortBound(port_)) << "the first runs on";
  EXPECT_EQ(Terminate(server_process_), 0);
}

}  // namespace
