// The server core without any window: its start and close order over a real
// ring, a real ini file, a real log folder and a stand-in receiver window in
// another process, and its own log tick.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QProcess>
#include <gtest/gtest.h>

#include "common/names.h"
#include "common/ring/fifo_mapping.h"
#include "error_check.h"
#include "fake_clock.h"
#include "log_fixture.h"
#include "platform/window_messages.h"
#include "pump_until.h"
#include "server/core/server.h"

using namespace server;

namespace {

const std::string kLine = "2026-12-15 10:00:00.000 127.0.0.1(514) one line\r\n";

class ServerCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", tmp_.path().c_str(), 1); }
  void TearDown() override {
    server_.reset();
    if (receiver_.state() != QProcess::NotRunning) {
      receiver_.kill();
      receiver_.waitForFinished();
    }
  }

  void WriteIni(const std::string& keys) { std::ofstream(ini_, std::ios::binary) << "[Setup]\r\n" << keys; }

  Server& Make(std::chrono::milliseconds tick = std::chrono::milliseconds(200)) {
    server_ = std::make_unique<Server>(Server::Options{.iniPath = ini_,
                                                       .defaultLogFolder = tmp_.path().string(),
                                                       .clock =
                                                           [this] {
                                                             ++clockReads_;
                                                             return clock_.AsClock()();
                                                           },
                                                       .traceFile = tmp_.file("DebugLog.txt"),
                                                       .tickInterval = tick});
    return *server_;
  }

  // A window of the receiver's class and caption in another process: it
  // answers WM_UDPRecv_Close with 0, as the receiver does once it has closed.
  void StartReceiverStandIn() {
    receiver_.start(QString::fromUtf8(WINDOW_HOST_PATH),
                    {QString::fromLatin1(names::kReceiverClass), QString::fromLatin1(names::kReceiverCaption)});
    platform::Window window;
    ASSERT_TRUE(
        PumpUntil([&] { return platform::FindWindow(names::kReceiverClass, names::kReceiverCaption, window).ok(); }));
  }

  // What the receiver does with one line: into the ring, then the notification.
  void Receive(const std::string& line) {
    platform::FileMapping mapping;
    platform::MappedView view;
    ASSERT_TRUE(Succeeded(OpenFifoMapping(mapping)));
    ASSERT_TRUE(Succeeded(MapFifoView(mapping, view)));
    ASSERT_TRUE(WriteFifo(line, *FifoOf(view)));
    server_->Engine().OnLinesWaiting(FIFO_MARKER1, FIFO_MARKER2);
  }

  std::vector<std::string> Trace() const { return Messages(ReadFile(tmp_.file("DebugLog.txt"))); }
  std::string LogFile() const { return ReadFile(tmp_.file("log-2026-12-15.log")); }

  TempDir tmp_;
  std::string ini_ = tmp_.file("veltrad.ini");
  FakeClock clock_{At(2026, 12, 15, 10, 0, 5)};
  int clockReads_ = 0;  // every tick reads the clock once
  QProcess receiver_;
  std::unique_ptr<Server> server_;
};

TEST_F(ServerCoreTest, StartsInOrderAndClosesTheReceiverBeforeTheLastFlushThenSaves) {
  WriteIni(
      "DebugLogMode=2\r\nDebugLogInit=1\r\nDebugLogFinish=1\r\nDebugLogCloseQuery=1\r\nDebugLogWriteFile=1\r\n"
      "PortNumber=6514\r\n");
  Server& server = Make();
  std::string failure;
  ASSERT_TRUE(server.Start(std::nullopt, failure)) << failure;
  // The settings are written back at once; the ring is there, reset, with the
  // port; the receiver is started last (the test's folder has none).
  EXPECT_NE(ReadFile(ini_).find("\r\nLogSaveFolder=" + tmp_.path().string() + "\r\n"), std::string::npos);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"CreateFileMapping OK", "Ring folder: " + RingFolder(),
                                               "MapViewOfFile OK", ErrorText(ENOENT)}));

  StartReceiverStandIn();
  Receive(kLine);
  EXPECT_FALSE(std::filesystem::exists(tmp_.file("log-2026-12-15.log"))) << "nothing is written before the minute";
  ASSERT_TRUE(server.Close(/*trayIconShown=*/false, /*windowIsNormal=*/true));
  EXPECT_EQ(LogFile(), kLine);
  const std::vector<std::string> trace = Trace();
  ASSERT_GE(trace.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(trace.begin() + 4, trace.end()),
            (std::vector<std::string>{
                "IsLiveTaskTray: 0", "WMQueryEndSessionFlag: 0", "FindWindow(WM_UDPRecv_Close): OK",
                "SendMessage(WM_UDPRecv_Close): 0",
                "Journal: " + tmp_.file("log-2026-12-15.log") + " from 0, " + std::to_string(kLine.size()) +
                    " bytes, RP2 0 to " + std::to_string(kLine.size()) + ": OK",
                "CreateFile: OK", "SetFilePointer: OK", "WriteFile: OK", "CloseHandle: OK", "CanClose: 1"}));

  // The end: the ring's name goes with the server.
  server_.reset();
  EXPECT_EQ(Trace().back(), "FormDestroy");
  platform::FileMapping gone;
  EXPECT_EQ(OpenFifoMapping(gone).code(), ENOENT);
}

TEST_F(ServerCoreTest, WithTheTrayIconOnlyAnEndRequestClosesAndItStaysRequested) {
  WriteIni("DebugLogMode=2\r\nDebugLogFinish=1\r\n");
  Server& server = Make();
  std::string failure;
  ASSERT_TRUE(server.Start(std::nullopt, failure)) << failure;
  Receive(kLine);
  EXPECT_FALSE(server.Close(/*trayIconShown=*/true, true)) << "only hidden to the tray";
  EXPECT_FALSE(std::filesystem::exists(tmp_.file("log-2026-12-15.log")));
  EXPECT_FALSE(server.EndRequested());

  server.RequestEnd(EndRequest::LogOff);
  EXPECT_TRUE(server.EndRequested());
  EXPECT_TRUE(server.Close(/*trayIconShown=*/true, true));
  EXPECT_EQ(LogFile(), kLine);
  // A close after a cancelled log-off is real again and does not look for the receiver twice.
  EXPECT_TRUE(server.Close(true, true));
  EXPECT_EQ(Trace(),
            (std::vector<std::string>{"WMQueryEndSession", "FindWindow(WM_UDPRecv_Close): " + ErrorText(ENOENT)}));
}

// Lines that cannot be written at the close are told of and stay in the
// ring, whose name stays too; the next start takes them over and writes them.
TEST_F(ServerCoreTest, LinesTheCloseCannotWriteAreToldOfKeptAndWrittenByTheNextStart) {
  WriteFile(tmp_.file("file"), "");
  const std::string folder = tmp_.file("file/logs");  // no folder can be made below a file
  WriteIni("LogSaveFolder=" + folder + "\r\n");
  const std::string second = "2026-12-15 10:00:01.000 127.0.0.1(514) two\r\n";
  {
    Server& server = Make();
    std::vector<std::string> told;
    Server::View view;
    view.tell = [&](const std::string& text) { told.push_back(text); };
    server.SetView(view);
    std::string failure;
    ASSERT_TRUE(server.Start(std::nullopt, failure)) << failure;
    told.clear();  // the missing receiver
    Receive(kLine);
    Receive(second);
    ASSERT_TRUE(server.Close(/*trayIconShown=*/false, /*windowIsNormal=*/true));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "The received lines cannot be written to the log folder " + folder + ": " +
                           std::strerror(ENOTDIR) + ".\n" + std::to_string(kLine.size() + second.size()) +
                           " bytes of them are kept and written to the log files when veltrad starts again.");
    server_.reset();
  }
  platform::FileMapping kept;
  ASSERT_TRUE(Succeeded(OpenFifoMapping(kept))) << "the ring's name stays while lines wait in it";

  std::filesystem::remove(tmp_.file("file"));
  Server& server = Make();
  std::string failure;
  ASSERT_TRUE(server.Start(std::nullopt, failure)) << failure;
  ASSERT_TRUE(server.Close(false, true));
  EXPECT_EQ(ReadFile(folder + "/log-2026-12-15.log"), kLine + second);
  server_.reset();
  platform::FileMapping gone;
  EXPECT_EQ(OpenFifoMapping(gone).code(), ENOENT) << "all written: the name goes";
}

// The server's troubles reach the sink once each, however often the status
// changes while they last: here the missing receiver and the log folder that
// cannot be made, through several ticks, lines and the close's flush.
TEST_F(ServerCoreTest, ItsTroublesReachTheSinkOncePerRun) {
  WriteFile(tmp_.file("file"), "");
  const std::string folder = tmp_.file("file/logs");
  WriteIni("LogSaveFolder=" + folder + "\r\n");
  Server& server = Make();
  std::vector<Trouble> troubles;
  server.SetTroubleSink([&](const Trouble& t) { troubles.push_back(t); });
  std::string failure;
  ASSERT_TRUE(server.Start(std::nullopt, failure)) << failure;
  for (int i = 0; i < 3; ++i) {
    Receive(kLine);
    server.Tick();
  }
  ASSERT_TRUE(server.Close(/*trayIconShown=*/false, /*windowIsNormal=*/true));
  std::vector<std::string> texts;
  for (const Trouble& t : troubles) {
    EXPECT_EQ(t.level, TroubleLevel::Error) << t.text;
    texts.push_back(t.text.substr(0, t.text.find(':')));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"not receiving",
                                             "The log files cannot be written to " + tmp_.file("file/logs")}));
  server_.reset();
}

// Said once, at start, on stderr and in the status; writing goes on (what
// others may put there is refused at each write, see log_failure_test).
TEST_F(ServerCoreTest, LogFolderThatOthersMayWriteToIsReportedOnceAtStartAndWrittenTo) {
  namespace fs = std::filesystem;
  struct Case {
    const char* mode;
    fs::perms perms;
    const char* why;  // what the others can do there
  };
  const std::string program = program_invocation_short_name;
  // Sticky or not: in a sticky folder they can still take tomorrow's name.
  for (const Case& c : {Case{"0777", fs::perms::all, "no sticky bit): they can remove or replace its log files"},
                        Case{"1777", fs::perms::all | fs::perms::sticky_bit,
                             "sticky bit): they can take the names of the coming days' log files"}}) {
    SCOPED_TRACE(c.mode);
    const std::string folder = tmp_.file(std::string("logs") + c.mode);
    fs::create_directory(folder);
    fs::permissions(folder, c.perms);
    WriteIni("LogSaveFolder=" + folder + "\r\n");
    Server& server = Make();
    ::testing::internal::CaptureStderr();
    std::string failure;
    ASSERT_TRUE(server.Start(std::nullopt, failure)) << failure;
    for (int i = 0; i < 3; ++i) server.Tick();
    Receive(kLine);
    ASSERT_TRUE(server.Close(/*trayIconShown=*/false, /*windowIsNormal=*/true));
    const std::string reports = ::testing::internal::GetCapturedStderr();

    const std::string problem = "The log folder " + folder + " can be written by other users (mode " + c.mode + ", " +
                                c.why + "; a log file that is not this user's own regular file is not written to.";
    EXPECT_EQ(Occurrences(reports, "can be written by other users"), 1) << reports;
    EXPECT_EQ(Occurrences(reports, program + ": " + problem + "\n"), 1) << reports;
    EXPECT_EQ(server.Status().logFolderProblem, problem);
    EXPECT_EQ(ReadFile(folder + "/log-2026-12-15.log"), kLine);
    server_.reset();
  }
}

TEST_F(ServerCoreTest, ItsOwnTickWritesTheMinutesLinesWithoutAWindow) {
  Server& server = Make(std::chrono::milliseconds(1));
  std::string failure;
  ASSERT_TRUE(server.Start(std::nullopt, failure)) << failure;
  clock_.Set(At(2026, 12, 15, 10, 0, 45));
  const int reads = clockReads_;
  ASSERT_TRUE(PumpUntil([&] { return clockReads_ >= reads + 2; })) << "the tick runs by itself";
  Receive(kLine);
  clock_.Set(At(2026, 12, 15, 10, 1, 0));  // the first tick after second 30 has passed
  EXPECT_TRUE(PumpUntil([&] { return std::filesystem::exists(tmp_.file("log-2026-12-15.log")); }));
  EXPECT_EQ(LogFile(), kLine);
}

}  // namespace
