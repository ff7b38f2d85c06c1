// The daily log files: names, the minute rhythm, the day switch and the traces
// of a write.
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_fixture.h"

using namespace server;

namespace {

namespace fs = std::filesystem;

TEST(MakeLogFileName, PadsYearMonthAndDay) {
  EXPECT_EQ(MakeLogFileName(LocalTime{2007, 11, 26, 23, 59, 59, 999}), "log-2007-11-26.log");
  EXPECT_EQ(MakeLogFileName(LocalTime{987, 1, 5, 0, 0, 0, 0}), "log-0987-01-05.log");
  EXPECT_EQ(MakeLogFileName(LocalTime{12345, 12, 31, 0, 0, 0, 0}), "log-12345-12-31.log");
}

class FirstFlushTest : public LogFilesTest, public ::testing::WithParamInterface<int> {};

TEST_P(FirstFlushTest, ComesWithTheFirstTickOfTheNextMinute) {
  StartAt(At(2026, 12, 15, 10, 15, GetParam()));
  const std::string lines = Receive(0, 3);
  TickUntil(At(2026, 12, 15, 10, 15, 59, 800));
  EXPECT_FALSE(fs::exists(LogPath("log-2026-12-15.log")));
  TickUntil(At(2026, 12, 15, 10, 16, 0));
  EXPECT_EQ(LogText("log-2026-12-15.log"), lines);
  // The next flush is a minute later, not at the next tick.
  const std::string more = Receive(3, 2);
  TickUntil(At(2026, 12, 15, 10, 16, 59, 800));
  EXPECT_EQ(LogText("log-2026-12-15.log"), lines);
  TickUntil(At(2026, 12, 15, 10, 17, 0));
  EXPECT_EQ(LogText("log-2026-12-15.log"), lines + more);
}

INSTANTIATE_TEST_SUITE_P(StartedEarlyOrLateInMinute, FirstFlushTest, ::testing::Values(10, 45));

struct MidnightCase {
  const char* name;
  int receivedMinute;  // of hour 23, second 30
  const char* file;    // where the lines land
  const char* other;   // which file must not have them
};

void PrintTo(const MidnightCase& c, std::ostream* os) { *os << c.name; }

class MidnightTest : public LogFilesTest, public ::testing::WithParamInterface<MidnightCase> {};

TEST_P(MidnightTest, LinesLandInTheFileOfTheFlushAfterThem) {
  StartAt(At(2026, 12, 15, 23, 57, 50));
  TickUntil(At(2026, 12, 15, 23, GetParam().receivedMinute, 30));
  const std::string lines = Receive(0, 2);
  TickUntil(At(2026, 12, 16, 0, 0, 0, 400));
  EXPECT_EQ(LogText(GetParam().file), lines);
  EXPECT_EQ(LogText(GetParam().other).find("L0000"), std::string::npos);
  EXPECT_EQ(log_.LogFileName(), "log-2026-12-16.log");
}

INSTANTIATE_TEST_SUITE_P(
    Midnight, MidnightTest,
    ::testing::Values(MidnightCase{"LastMinuteGoesToNextDay", 59, "log-2026-12-16.log", "log-2026-12-15.log"},
                      MidnightCase{"MinuteBeforeStaysInItsDay", 58, "log-2026-12-15.log", "log-2026-12-16.log"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogFilesTest, MachineAsleepThroughMidnightStartsNewDayFileAtFirstTickAwake) {
  StartAt(At(2026, 12, 15, 20, 0, 0));
  const std::string evening = Receive(0, 2);
  TickUntil(At(2026, 12, 15, 20, 1, 0));
  // Asleep until the next afternoon: no tick falls between 00:00 and 12:59.
  clock_.Set(At(2026, 12, 16, 14, 0, 40));
  const std::string afternoon = Receive(2, 2);
  TickUntil(At(2026, 12, 16, 14, 1, 0));
  EXPECT_EQ(LogText("log-2026-12-15.log"), evening);
  EXPECT_EQ(LogText("log-2026-12-16.log"), afternoon);
}

TEST_F(LogFilesTest, MinuteWithoutTrafficCreatesEmptyFile) {
  StartAt(At(2026, 12, 15, 10, 15, 45));
  TickUntil(At(2026, 12, 15, 10, 16, 0));
  ASSERT_TRUE(fs::exists(LogPath("log-2026-12-15.log")));
  EXPECT_EQ(fs::file_size(LogPath("log-2026-12-15.log")), 0u);
}

TEST_F(LogFilesTest, FolderEndingInSlashAndAFileDeletedMeanwhile) {
  settings_.LogSaveFolder += "/";
  StartAt(At(2026, 12, 15, 10, 15, 45));
  const std::string first = Receive(0, 1);
  TickUntil(At(2026, 12, 15, 10, 16, 0));
  EXPECT_EQ(LogText("log-2026-12-15.log"), first);
  fs::remove(LogPath("log-2026-12-15.log"));
  const std::string second = Receive(1, 1);
  TickUntil(At(2026, 12, 15, 10, 17, 0));
  EXPECT_EQ(LogText("log-2026-12-15.log"), second);
}

TEST_F(LogFilesTest, FinalFlushAppendsTheRestToTheCurrentFile) {
  StartAt(At(2026, 12, 15, 10, 15, 45));
  const std::string flushed = Receive(0, 2);
  TickUntil(At(2026, 12, 15, 10, 16, 0));
  const std::string rest = Receive(2, 3);
  TickUntil(At(2026, 12, 15, 10, 16, 20));
  log_.FinalFlush();
  EXPECT_EQ(LogText("log-2026-12-15.log"), flushed + rest);
  EXPECT_EQ(PendingLog(*ring_), 0);
}

TEST_F(LogFilesTest, MinuteTimerAndWriteTracesAsWritten) {
  settings_.DebugLog1minTimer = 1;
  settings_.DebugLogWriteFile = 1;
  trace_.SetSteps(settings_);
  StartAt(At(2026, 12, 15, 10, 15, 45));
  Receive(0, 2);
  ReadFifoDisp(*ring_);
  Receive(2, 1);
  TickUntil(At(2026, 12, 15, 10, 16, 0));
  const int wp = 3 * static_cast<int>(NumberedLine(0).size());
  const int rp1 = 2 * static_cast<int>(NumberedLine(0).size());
  EXPECT_EQ(Messages(TraceText()),
            (std::vector<std::string>{"Timer WP: " + std::to_string(wp) + ", RP1: " + std::to_string(rp1) + ", RP2: 0",
                                      "CreateFile: OK", "SetFilePointer: OK", "WriteFile: OK", "CloseHandle: OK"}));
}

TEST_F(LogFilesTest, FailedOpenTracesEveryStepEndingWithTheSystemText) {
  settings_.DebugLogWriteFile = 1;
  trace_.SetSteps(settings_);
  settings_.LogSaveFolder = logDir_.file("missing");
  StartAt(At(2026, 12, 15, 10, 15, 45));
  EXPECT_EQ(log_.WriteLog("x\r\n"), 0u);
  const std::string trace = TraceText();
  EXPECT_EQ(Messages(trace),
            (std::vector<std::string>{"CreateFile: Error " + ErrorText(ENOENT),
                                      "SetFilePointer: Error " + ErrorText(EBADF),
                                      "WriteFile: Error " + ErrorText(EBADF), "CloseHandle: Error 9"}));
  // Each failure line ends with the system text's own CR LF and nothing more.
  EXPECT_EQ(trace.find("\r\n\r\n"), std::string::npos);
}

}  // namespace
