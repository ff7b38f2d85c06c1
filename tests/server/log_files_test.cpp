// The daily log files: names, the minute rhythm, the day switch, each line in
// the file of its own date, whole lines only, and the traces of a write.
#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/syslog/log_line.h"
#include "log_fixture.h"

using namespace server;

namespace {

namespace fs = std::filesystem;

// A stamped numbered line: the stamp and NumberedLine(k).
const std::size_t kStampedLine = kStamp + NumberedLine(0).size();

TEST(MakeLogFileName, PadsYearMonthAndDay) {
  EXPECT_EQ(MakeLogFileName(LocalTime{2007, 11, 26, 23, 59, 59, 999}), "log-2007-11-26.log");
  EXPECT_EQ(MakeLogFileName(LocalTime{987, 1, 5, 0, 0, 0, 0}), "log-0987-01-05.log");
  EXPECT_EQ(MakeLogFileName(LocalTime{12345, 12, 31, 0, 0, 0, 0}), "log-12345-12-31.log");
}

TEST(LineDate, ReadsOnlyAStampThatBeginsWithADateAndASpace) {
  struct Case {
    const char* line;
    std::optional<std::array<int, 3>> date;
  };
  const Case cases[] = {
      {"2026-12-15 23:59:30.000 127.0.0.1(514) x\r\n", {{2026, 12, 15}}},
      {"0987-01-05 00:00:00.000 ", {{987, 1, 5}}},
      {"12345-12-31 00:00:00.000 ", {{12345, 12, 31}}},  // a wider year is written whole
      {"2026-012-0031 ", {{2026, 12, 31}}},
      {"2026-12-15\r\n", std::nullopt},  // no space after the date
      {"2026-12-15T10:00:00 ", std::nullopt},
      {"2026-12-15", std::nullopt},
      {"2026/12/15 ", std::nullopt},
      {"2026-1-15 ", std::nullopt},  // months and days have two digits at least
      {"2026-12-5 ", std::nullopt},
      {"226-12-15 ", std::nullopt},  // years four
      {" 2026-12-15 ", std::nullopt},
      {"../2026-12-15 ", std::nullopt},
      {"2026-12-15/../x ", std::nullopt},
      {"2026-00-15 ", std::nullopt},
      {"2026-13-15 ", std::nullopt},
      {"2026-12-00 ", std::nullopt},
      {"2026-12-32 ", std::nullopt},
      {"65536-01-01 ", std::nullopt},  // beyond 16 bits
      {"123456-01-01 ", std::nullopt},
      {"L00000001 aaaa\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<LocalTime> date = LineDate(c.line);
    ASSERT_EQ(date.has_value(), c.date.has_value());
    if (date) {
      EXPECT_EQ((std::array<int, 3>{date->Year, date->Month, date->Day}), *c.date);
    }
  }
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

// LogFlushSeconds other than 60: a flush at the first tick of each period
// of the time of day, the first one after start only at the next period's
// start, never in between; and a change of the key takes effect at once.
class FlushRhythmTest : public LogFilesTest, public ::testing::WithParamInterface<int> {};

TEST_P(FlushRhythmTest, FlushesAtTheStartOfEveryPeriod) {
  const int seconds = GetParam();
  // `s` seconds and `ms` milliseconds after 10:10:00, the start of a period
  // of each of the cases.
  const auto after = [](int s, int ms) { return At(2026, 12, 15, 10, 10 + s / 60, s % 60, ms); };
  settings_.LogFlushSeconds = seconds;
  StartAt(after(0, 400));
  std::string written;
  for (int period = 1; period <= 3; ++period) {
    const std::string lines = Receive(10 * period, 2);
    TickUntil(after(period * seconds - 1, 800));
    EXPECT_EQ(LogText("log-2026-12-15.log"), written) << "before period " << period;
    TickUntil(after(period * seconds, 0));
    written += lines;
    EXPECT_EQ(LogText("log-2026-12-15.log"), written) << "at period " << period;
  }
  // Back to 60: the minute's rule from the next tick on.
  settings_.LogFlushSeconds = 60;
  const std::string more = Receive(90, 1);
  const int minute = (3 * seconds / 60 + 1) * 60;
  TickUntil(after(minute - 1, 800));
  EXPECT_EQ(LogText("log-2026-12-15.log"), written);
  TickUntil(after(minute, 0));
  EXPECT_EQ(LogText("log-2026-12-15.log"), written + more);
}

INSTANTIATE_TEST_SUITE_P(Seconds, FlushRhythmTest, ::testing::Values(1, 5, 30, 600));

class MidnightTest : public LogFilesTest, public ::testing::WithParamInterface<int> {};

// The minute flush at 00:00 comes after the day switch; the lines of 23:59
// still belong to the day before.
TEST_P(MidnightTest, LinesOfTheLastMinutesStayInTheirDay) {
  StartAt(At(2026, 12, 15, 23, 57, 50));
  TickUntil(At(2026, 12, 15, 23, GetParam(), 30));
  const std::string lines = ReceiveStamped(0, 2);
  TickUntil(At(2026, 12, 16, 0, 0, 0, 400));
  EXPECT_EQ(log_.LogFileName(), "log-2026-12-16.log");
  TickUntil(At(2026, 12, 16, 0, 0, 40));
  const std::string next = ReceiveStamped(2, 2);
  TickUntil(At(2026, 12, 16, 0, 1, 0));
  EXPECT_EQ(LogText("log-2026-12-15.log"), lines);
  EXPECT_EQ(LogText("log-2026-12-16.log"), next);
}

INSTANTIATE_TEST_SUITE_P(Midnight, MidnightTest, ::testing::Values(58, 59),
                         [](const auto& info) { return "ReceivedAt23h" + std::to_string(info.param) + "m30s"; });

// The tick that should have flushed before midnight came late (a busy main
// thread), so one flush holds lines of both days.
TEST_F(LogFilesTest, OneFlushAcrossMidnightWritesEachDayOnceIntoItsOwnFile) {
  StartAt(At(2026, 12, 15, 23, 59, 20));
  clock_.Set(At(2026, 12, 15, 23, 59, 30));
  const std::string late = ReceiveStamped(0, 2);
  TickUntil(At(2026, 12, 15, 23, 59, 40));
  clock_.Set(At(2026, 12, 16, 0, 0, 5));
  const std::string early = ReceiveStamped(2, 3);
  sink_.appended.clear();
  TickUntil(At(2026, 12, 16, 0, 0, 5, 200));
  EXPECT_EQ(sink_.appended, (std::vector<std::string>{"log-2026-12-15.log", "log-2026-12-16.log"}));
  EXPECT_EQ(LogText("log-2026-12-15.log"), late);
  EXPECT_EQ(LogText("log-2026-12-16.log"), early);
  EXPECT_EQ(PendingLog(*ring_), 0);
}

TEST_F(LogFilesTest, LineWithoutAStampGoesWithTheLineBeforeOrFirstIntoTheCurrentFile) {
  StartAt(At(2026, 12, 15, 23, 59, 20));
  TickUntil(At(2026, 12, 15, 23, 59, 40));
  const std::string u0 = Receive(0, 1);
  const std::string d15 = ReceiveStamped(1, 1);
  const std::string u2 = Receive(2, 1);
  clock_.Set(At(2026, 12, 16, 0, 0, 5));
  const std::string d16 = ReceiveStamped(3, 1);
  const std::string u4 = Receive(4, 1);
  sink_.appended.clear();
  TickUntil(At(2026, 12, 16, 0, 0, 5, 200));
  // The current file is the new day's: the tick switched before it flushed.
  EXPECT_EQ(sink_.appended,
            (std::vector<std::string>{"log-2026-12-16.log", "log-2026-12-15.log", "log-2026-12-16.log"}));
  EXPECT_EQ(LogText("log-2026-12-15.log"), d15 + u2);
  EXPECT_EQ(LogText("log-2026-12-16.log"), u0 + d16 + u4);
}

TEST_F(LogFilesTest, MachineAsleepThroughMidnightStartsNewDayFileAtFirstTickAwake) {
  StartAt(At(2026, 12, 15, 20, 0, 0));
  const std::string evening = ReceiveStamped(0, 2);
  TickUntil(At(2026, 12, 15, 23, 59, 50));
  const std::string late = ReceiveStamped(2, 2);
  // Asleep until the next afternoon: no tick falls between 23:59:50 and 14:00:40.
  clock_.Set(At(2026, 12, 16, 14, 0, 40));
  const std::string afternoon = ReceiveStamped(4, 2);
  const std::string unstamped = Receive(6, 1);
  TickUntil(At(2026, 12, 16, 14, 1, 0));
  EXPECT_EQ(LogText("log-2026-12-15.log"), evening + late);
  EXPECT_EQ(LogText("log-2026-12-16.log"), afternoon + unstamped);
  EXPECT_EQ(log_.LogFileName(), "log-2026-12-16.log");
}

class HalfLineTest : public LogFilesTest, public ::testing::WithParamInterface<int> {};

// The receiver stores a line byte by byte: a flush between its bytes sees
// the beginning only (cut after GetParam() bytes; -1: all but the LF).
TEST_P(HalfLineTest, WaitsInTheRingUntilItsEndArrivesThenGoesOutOnceWhole) {
  StartAt(At(2026, 12, 15, 10, 15, 45));
  const std::string whole = ReceiveStamped(0, 2);
  const std::string line = StampedLine(2);
  const std::size_t cut = GetParam() < 0 ? line.size() - 1 : static_cast<std::size_t>(GetParam());
  StoreBytes(line.substr(0, cut));
  TickUntil(At(2026, 12, 15, 10, 16, 0));
  EXPECT_EQ(LogText("log-2026-12-15.log"), whole);
  EXPECT_EQ(PendingLog(*ring_), static_cast<std::int32_t>(cut));
  StoreBytes(line.substr(cut));
  TickUntil(At(2026, 12, 15, 10, 17, 0));
  EXPECT_EQ(LogText("log-2026-12-15.log"), whole + line);
  EXPECT_EQ(PendingLog(*ring_), 0);
}

INSTANTIATE_TEST_SUITE_P(Cuts, HalfLineTest, ::testing::Values(1, 12, 30, -1));

TEST_F(LogFilesTest, BytesWithoutALineEndLongerThanAnyLineDoNotStopTheRing) {
  StartAt(At(2026, 12, 15, 10, 15, 45));
  const std::string line = ReceiveStamped(0, 1);
  const std::string junk(LogLineBuilder::kLineMax + 1, 'j');
  StoreBytes(junk);
  TickUntil(At(2026, 12, 15, 10, 16, 0));
  EXPECT_EQ(LogText("log-2026-12-15.log"), line + junk);
  EXPECT_EQ(PendingLog(*ring_), 0);
}

struct ShortWriteCase {
  const char* name;
  std::size_t cut;  // bytes of the two lines of 23:59 that reach the file
};

void PrintTo(const ShortWriteCase& c, std::ostream* os) { *os << c.name; }

class ShortWriteTest : public LogFilesTest, public ::testing::WithParamInterface<ShortWriteCase> {};

// A full disk took part of the lines of 23:59 at the flush of 00:00; the
// flush of 00:01, when the disk has room again, finishes the cut line in the
// old day's file although it no longer begins with a stamp.
TEST_P(ShortWriteTest, RestOfACutLineGoesOnInTheSameFile) {
  StartAt(At(2026, 12, 15, 23, 59, 20));
  TickUntil(At(2026, 12, 15, 23, 59, 50));
  const std::string late = ReceiveStamped(0, 2);
  ASSERT_EQ(late.size(), 2 * kStampedLine);
  sink_.room = GetParam().cut;
  TickUntil(At(2026, 12, 16, 0, 0, 0, 200));
  EXPECT_EQ(LogText("log-2026-12-15.log"), late.substr(0, GetParam().cut));
  TickUntil(At(2026, 12, 16, 0, 0, 40));
  const std::string early = ReceiveStamped(2, 2);
  sink_.room.reset();
  TickUntil(At(2026, 12, 16, 0, 1, 0));
  EXPECT_EQ(LogText("log-2026-12-15.log"), late);
  EXPECT_EQ(LogText("log-2026-12-16.log"), early);
  EXPECT_EQ(PendingLog(*ring_), 0);
}

INSTANTIATE_TEST_SUITE_P(Cuts, ShortWriteTest,
                         ::testing::Values(ShortWriteCase{"InsideTheStamp", 5},
                                           ShortWriteCase{"InsideTheSecondLine", kStampedLine + 10},
                                           ShortWriteCase{"AtALineEnd", kStampedLine},
                                           ShortWriteCase{"BetweenCrAndLfOfTheDaysLastLine", 2 * kStampedLine - 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogFilesTest, RestOfACutLineStaysInItsFileAlsoWhenItReadsLikeAStamp) {
  StartAt(At(2026, 12, 15, 23, 59, 20));
  TickUntil(At(2026, 12, 15, 23, 59, 50));
  const std::string head = StampedLine(0).substr(0, kStamp) + "127.0.0.1(514) ";
  const std::string line = head + "2026-12-16 00:00:01 a sender whose clock is ahead\r\n";
  ASSERT_TRUE(WriteFifo(line, *ring_));
  sink_.room = head.size();
  TickUntil(At(2026, 12, 16, 0, 0, 0, 200));
  sink_.room.reset();
  TickUntil(At(2026, 12, 16, 0, 1, 0));
  EXPECT_EQ(LogText("log-2026-12-15.log"), line);
  EXPECT_FALSE(fs::exists(LogPath("log-2026-12-16.log")));
}

class BlockedDayTest : public LogFilesTest, public ::testing::WithParamInterface<const char*> {};

// A folder in the place of one day's file: that day's run fails, the flush
// stops there, and the next flush goes on with that run.
TEST_P(BlockedDayTest, FailedRunEndsTheFlushAndEarlierRunsStayWritten) {
  const std::string blocked = GetParam();
  StartAt(At(2026, 12, 15, 23, 59, 20));
  TickUntil(At(2026, 12, 15, 23, 59, 40));
  const std::string late = ReceiveStamped(0, 2);
  clock_.Set(At(2026, 12, 16, 0, 0, 5));
  const std::string early = ReceiveStamped(2, 2);
  fs::create_directory(LogPath(blocked));
  TickUntil(At(2026, 12, 16, 0, 0, 5, 200));
  if (blocked == "log-2026-12-15.log") {
    EXPECT_FALSE(fs::exists(LogPath("log-2026-12-16.log"))) << "written before the day before it";
    EXPECT_EQ(PendingLog(*ring_), static_cast<std::int32_t>(late.size() + early.size()));
  } else {
    EXPECT_EQ(LogText("log-2026-12-15.log"), late);
    EXPECT_EQ(PendingLog(*ring_), static_cast<std::int32_t>(early.size()));
  }
  EXPECT_TRUE(log_.WriteStatus().failing);
  EXPECT_EQ(log_.WriteStatus().error, EISDIR);

  fs::remove(LogPath(blocked));
  TickUntil(At(2026, 12, 16, 0, 1, 0));
  EXPECT_EQ(LogText("log-2026-12-15.log"), late);
  EXPECT_EQ(LogText("log-2026-12-16.log"), early);
  EXPECT_EQ(PendingLog(*ring_), 0);
  EXPECT_FALSE(log_.WriteStatus().failing);
}

INSTANTIATE_TEST_SUITE_P(Days, BlockedDayTest, ::testing::Values("log-2026-12-15.log", "log-2026-12-16.log"),
                         [](const auto& info) { return info.index == 0 ? "DayBefore" : "NewDay"; });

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
  const FinalFlushResult result = log_.FinalFlush();
  EXPECT_EQ(LogText("log-2026-12-15.log"), flushed + rest);
  EXPECT_EQ(PendingLog(*ring_), 0);
  EXPECT_TRUE(result.allWritten);
  EXPECT_EQ(result.bytesLeft, 0u);
  EXPECT_FALSE(result.unfinishedLine);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.folder, "");
}

// The server closes after midnight before a tick switched the day: there is
// no day test at close, and still each line reaches its own day's file.
TEST_F(LogFilesTest, FinalFlushAfterMidnightWritesEachLineIntoItsOwnDay) {
  StartAt(At(2026, 12, 15, 23, 59, 20));
  TickUntil(At(2026, 12, 15, 23, 59, 40));
  const std::string late = ReceiveStamped(0, 2);
  clock_.Set(At(2026, 12, 16, 0, 0, 5));
  const std::string early = ReceiveStamped(2, 2);
  EXPECT_TRUE(log_.FinalFlush().allWritten);
  EXPECT_EQ(log_.LogFileName(), "log-2026-12-15.log");
  EXPECT_EQ(LogText("log-2026-12-15.log"), late);
  EXPECT_EQ(LogText("log-2026-12-16.log"), early);
}

TEST_F(LogFilesTest, FinalFlushLeavesALineWithoutItsEndAndSaysSo) {
  StartAt(At(2026, 12, 15, 10, 15, 45));
  const std::string whole = ReceiveStamped(0, 2);
  StoreBytes(StampedLine(2).substr(0, 40));  // the receiver was killed in the middle of a line
  const FinalFlushResult result = log_.FinalFlush();
  EXPECT_EQ(LogText("log-2026-12-15.log"), whole);
  EXPECT_FALSE(result.allWritten);
  EXPECT_TRUE(result.unfinishedLine);
  EXPECT_EQ(result.bytesLeft, 40u);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(PendingLog(*ring_), 40);
}

TEST_F(LogFilesTest, MissingNestedFolderIsCreatedAtTheNextFlush) {
  settings_.LogSaveFolder = logDir_.file("new/logs/veltrad");
  StartAt(At(2026, 12, 15, 10, 15, 45));
  const std::string lines = ReceiveStamped(0, 2);
  EXPECT_FALSE(fs::exists(logDir_.file("new")));
  TickUntil(At(2026, 12, 15, 10, 16, 0));
  EXPECT_EQ(LogText("new/logs/veltrad/log-2026-12-15.log"), lines);
  EXPECT_FALSE(log_.WriteStatus().failing);
  // The user's alone, like the files in it.
  for (const char* folder : {"new", "new/logs", "new/logs/veltrad"}) {
    EXPECT_EQ(static_cast<mode_t>(fs::status(logDir_.file(folder)).permissions()), 0700u) << folder;
  }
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
  WriteFile(logDir_.file("file"), "");
  settings_.LogSaveFolder = logDir_.file("file/logs");  // a folder that cannot be made
  StartAt(At(2026, 12, 15, 10, 15, 45));
  EXPECT_EQ(log_.WriteLog("x\r\n"), 0u);
  const std::string trace = TraceText();
  EXPECT_EQ(Messages(trace), (std::vector<std::string>{
                                 "CreateFile: Error " + ErrorText(ENOTDIR), "SetFilePointer: Error " + ErrorText(EBADF),
                                 "WriteFile: Error " + ErrorText(EBADF), "CloseHandle: Error 9"}));
  // Each failure line ends with the system text's own CR LF and nothing more.
  EXPECT_EQ(trace.find("\r\n\r\n"), std::string::npos);
}

// The files hold what others sent: what the server makes is its user's
// alone, whatever the umask, or readable by the group with LogGroupRead=1.
// A file or folder that exists keeps its mode.
struct MadeModeCase {
  const char* name;
  int groupRead;
  unsigned file;
  unsigned folder;
};

void PrintTo(const MadeModeCase& c, std::ostream* os) { *os << c.name; }

class MadeModeTest : public LogFilesTest, public ::testing::WithParamInterface<MadeModeCase> {};

TEST_P(MadeModeTest, WhatIsMadeGetsTheModeOfLogGroupReadAndWhatExistsKeepsItsOwn) {
  auto modeOf = [](const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<unsigned>(st.st_mode & 07777);
  };
  settings_.LogGroupRead = GetParam().groupRead;
  settings_.LogSaveFolder = logDir_.file("made/logs");
  // Yesterday's file and its folder are there already, open to everyone to read.
  const std::string old = logDir_.file("old");
  ASSERT_TRUE(fs::create_directory(old));
  ASSERT_EQ(::chmod(old.c_str(), 0755), 0);
  WriteFile(old + "/log-2026-12-15.log", "old\r\n");
  ASSERT_EQ(::chmod((old + "/log-2026-12-15.log").c_str(), 0644), 0);

  const mode_t previous = ::umask(022);
  LogFiles files(settings_, trace_, clock_.AsClock());  // the server's own sink
  clock_.Set(At(2026, 12, 15, 10, 15, 45));
  files.Start();
  EXPECT_EQ(files.WriteLog("new\r\n"), 5u);
  settings_.LogSaveFolder = old;
  EXPECT_EQ(files.WriteLog("more\r\n"), 6u);
  ::umask(previous);

  EXPECT_EQ(modeOf(logDir_.file("made")), GetParam().folder);
  EXPECT_EQ(modeOf(logDir_.file("made/logs")), GetParam().folder);
  EXPECT_EQ(modeOf(logDir_.file("made/logs/log-2026-12-15.log")), GetParam().file);
  EXPECT_EQ(modeOf(old), 0755u);
  EXPECT_EQ(modeOf(old + "/log-2026-12-15.log"), 0644u);
  EXPECT_EQ(ReadFile(old + "/log-2026-12-15.log"), "old\r\nmore\r\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, MadeModeTest,
                         ::testing::Values(MadeModeCase{"Private", 0, 0600, 0700},
                                           MadeModeCase{"GroupRead", 1, 0640, 0750},
                                           // Only 1 opens them: a bad value is no wider.
                                           MadeModeCase{"OtherValue", 2, 0600, 0700}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A file per sender: each line into the folder of the address it names
// after its stamp, in order, the rest of the day's lines as before.
TEST(HostFolderOfLine, NamesTheSendersAddressAsAFolderAndNothingElse) {
  const struct {
    const char* line;
    const char* folder;
  } cases[] = {
      {"2026-12-15 10:00:00.000 192.0.2.7(514) <13>x", "192.0.2.7"},
      {"2026-12-15 10:00:00.000 ::1(514) x", "__1"},
      {"2026-12-15 10:00:00.000 2001:db8::7(6514) x", "2001_db8__7"},
      {"2026-12-15 10:00:00.000 fe80::1%eth0(514) x", "fe80__1-eth0"},  // a scoped address
      {"2026-12-15 10:00:00.000 ../etc(514) x", ""},                    // never a path
      {"2026-12-15 10:00:00.000 (514) x", ""},                          // no address
      {"2026-12-15 10:00:00.000 a b c (514) passwd(1)", ""},            // payload words are no address
      {"no stamp at all", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HostFolderOfLine(c.line), c.folder) << c.line;
  for (const char* name : {"..", ".", "notes", "1.2.3", "fe80__1-", "fe80__1-eth/0", "2001:db8::1", "__1-a-b"}) {
    EXPECT_FALSE(IsHostFolderName(name)) << name;
  }
  EXPECT_TRUE(IsHostFolderName("__1"));
}

TEST_F(LogFilesTest, AFilePerSenderPutsEachLineIntoItsSendersFolder) {
  settings_.LogFilePerHost = 1;
  StartAt(At(2026, 12, 15, 10, 0, 0));
  const std::string stamp = TimeStampText(FakeClock::Split(clock_.Now()));
  auto put = [&](const std::string& sender, unsigned k) {
    const std::string line = stamp + sender + "(514) " + NumberedLine(k);
    EXPECT_TRUE(WriteFifo(line, *ring_));
    return line;
  };
  std::string v4, v6, local, none;
  v4 += put("192.0.2.7", 0);
  v6 += put("2001:db8::7", 1);
  v4 += put("192.0.2.7", 2);
  local += put("::1", 3);
  // A line without a stamp goes with the line before, as in one file.
  const std::string bare = NumberedLine(4);
  ASSERT_TRUE(WriteFifo(bare, *ring_));
  local += bare;
  none += stamp + "(514) " + NumberedLine(5);
  ASSERT_TRUE(WriteFifo(none, *ring_));
  // Another user's folder, or a link, at a sender's name is never written into.
  fs::create_directory(logDir_.path() / "elsewhere");
  fs::create_directory_symlink(logDir_.path() / "elsewhere", logDir_.path() / "198.51.100.1");
  const std::string linked = put("198.51.100.1", 6);

  TickUntil(At(2026, 12, 15, 10, 1, 0));
  EXPECT_EQ(LogText("192.0.2.7/log-2026-12-15.log"), v4);
  EXPECT_EQ(LogText("2001_db8__7/log-2026-12-15.log"), v6);
  EXPECT_EQ(LogText("__1/log-2026-12-15.log"), local);
  EXPECT_EQ(LogText("log-2026-12-15.log"), none);
  EXPECT_FALSE(fs::exists(logDir_.path() / "elsewhere" / "log-2026-12-15.log"));
  EXPECT_TRUE(log_.WriteStatus().failing);
  EXPECT_TRUE(log_.WriteStatus().refused);
  EXPECT_EQ(PendingLog(*ring_), static_cast<std::int32_t>(linked.size())) << "the refused line waits";

  // The link gone, the line reaches its folder; off again, lines go into the
  // one file from the next flush on and what is stored stays.
  fs::remove(logDir_.path() / "198.51.100.1");
  TickUntil(At(2026, 12, 15, 10, 2, 0));
  EXPECT_EQ(LogText("198.51.100.1/log-2026-12-15.log"), linked);
  settings_.LogFilePerHost = 0;
  const std::string after = put("192.0.2.7", 7);
  TickUntil(At(2026, 12, 15, 10, 3, 0));
  EXPECT_EQ(LogText("log-2026-12-15.log"), none + after);
  EXPECT_EQ(LogText("192.0.2.7/log-2026-12-15.log"), v4);
}
