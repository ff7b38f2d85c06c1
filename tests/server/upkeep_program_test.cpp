// The real veltrad keeping its log folder: with the upkeep's settings on, a
// day past its time is removed and an old day compressed at the start, said
// on stderr; and a server ended in a compression (through its seam,
// VELTRAD_KILL_IN_COMPRESS, and by SIGKILL at whatever moment) leaves the
// day whole, which the next server finishes.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include <QProcess>
#include <gtest/gtest.h>

#include "gzip_text.h"
#include "scoped_env.h"
#include "server/upkeep/log_upkeep.h"
#include "server_program_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace server_program;

// The day file's name of the local date `age` days ago.
std::string DayName(int age, const char* tail = ".log") {
  const std::time_t then = std::time(nullptr) - static_cast<std::time_t>(age) * 86'400;
  std::tm local{};
  localtime_r(&then, &local);
  char name[40];
  std::snprintf(name, sizeof name, "log-%04d-%02d-%02d%s", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, tail);
  return name;
}

std::string DayText(int age, int lines) {
  std::string text;
  const std::string date = DayName(age).substr(4, 10);
  for (int n = 0; n < lines; ++n) {
    text += date + " 12:00:00.000 127.0.0.1(514) <13>n=" + std::to_string(n) + " " +
            std::string(60 + n % 50, static_cast<char>('a' + n % 26)) + "\r\n";
  }
  return text;
}

class UpkeepProgramTest : public ServerProgramTest {
 protected:
  fs::path Day(int age, const char* tail = ".log") const { return logs_ / DayName(age, tail); }
  // Every line of the day, from whatever files the day has now.
  std::string WholeDay(int age) const {
    const std::string gz = fs::exists(Day(age, ".log.gz")) ? Gunzip(Day(age, ".log.gz")) : std::string();
    return gz + (fs::exists(Day(age)) ? ReadFile(Day(age).string()) : std::string());
  }
  // Starts a server without the seam and waits for its upkeep to be done.
  void FinishWithAnotherServer(int age) {
    QProcess next;
    Start(next);
    ASSERT_TRUE(PumpUntil([&] { return !fs::exists(Day(age)) && fs::exists(Day(age, ".log.gz")); })) << Stderr();
    EXPECT_EQ(Terminate(next), 0);
  }
};

TEST_F(UpkeepProgramTest, StartRemovesAndCompressesOldDaysAndSaysSo) {
  const std::string old = DayText(3, 2000);
  WriteFile(Day(3).string(), old);
  WriteFile(Day(40).string(), DayText(40, 10));
  WriteFile(Day(1).string(), DayText(1, 10));
  WriteIni("LogKeepDays=30\r\nLogCompressDays=1\r\n");
  StartAndWaitForTheReceiver();
  ASSERT_TRUE(PumpUntil([&] { return Stderr().find("compressed 1 day file") != std::string::npos; })) << Stderr();
  EXPECT_NE(Stderr().find("removed 1 day file"), std::string::npos) << Stderr();
  EXPECT_EQ(Terminate(server_process_), 0);
  EXPECT_FALSE(fs::exists(Day(40)));
  EXPECT_FALSE(fs::exists(Day(3)));
  EXPECT_EQ(Gunzip(Day(3, ".log.gz")), old);
  EXPECT_TRUE(fs::exists(Day(1))) << "yesterday is not older than a day";
}

class UpkeepKillTest : public UpkeepProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UpkeepKillTest, ServerEndedInACompressionLeavesTheDayWhole) {
  const std::string old = DayText(3, 3000);
  WriteFile(Day(3).string(), old);
  WriteIni("LogCompressDays=1\r\n");
  {
    const ScopedEnv kill(server::upkeep::kUpkeepKillVariable, GetParam());
    Start(server_process_);
  }
  ASSERT_TRUE(PumpUntil([&] { return server_process_.state() == QProcess::NotRunning; })) << Stderr();
  ASSERT_EQ(server_process_.exitCode(), server::upkeep::kUpkeepKillExit) << Stderr();
  EXPECT_TRUE(fs::exists(Day(3))) << "the plain file goes last";
  EXPECT_TRUE(WholeDay(3) == old || ReadFile(Day(3).string()) == old);

  FinishWithAnotherServer(3);
  EXPECT_EQ(Gunzip(Day(3, ".log.gz")), old);
  EXPECT_FALSE(fs::exists(Day(3, ".log.gz.part")));
}

INSTANTIATE_TEST_SUITE_P(Step, UpkeepKillTest, ::testing::Values("part-written", "renamed"));

TEST_F(UpkeepProgramTest, ServerKilledWhileCompressingLeavesTheDayWhole) {
  // Large enough that the gentle compression is still at work when the kill comes.
  const std::string old = DayText(5, 400'000);
  WriteFile(Day(5).string(), old);
  WriteIni("LogCompressDays=1\r\n");
  Start(server_process_);
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(Day(5, ".log.gz.part")) || fs::exists(Day(5, ".log.gz")); }))
      << Stderr();
  ASSERT_EQ(kill(static_cast<pid_t>(server_process_.processId()), SIGKILL), 0);
  ASSERT_TRUE(PumpUntil([&] { return server_process_.state() == QProcess::NotRunning; }));
  EXPECT_TRUE(ReadFile(Day(5).string()) == old || Gunzip(Day(5, ".log.gz")) == old) << "nothing lost";

  FinishWithAnotherServer(5);
  EXPECT_EQ(Gunzip(Day(5, ".log.gz")), old);
}

}  // namespace
