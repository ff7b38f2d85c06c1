// The log folder's upkeep on real files: old days removed by age and by the
// folder's size, old days compressed into their .gz (and late lines after
// it), whatever else is in the folder left alone, and a compression stopped
// at each of its steps leaving the day whole.
#include "server/upkeep/log_upkeep.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gzip_text.h"
#include "server/history/day_list.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using server::upkeep::CompressStep;
using server::upkeep::RunUpkeep;
using server::upkeep::UpkeepHooks;
using server::upkeep::UpkeepReport;
using server::upkeep::UpkeepRules;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr year_month_day kToday{std::chrono::year(2027), std::chrono::January, std::chrono::day(2)};

std::string DayName(int age, const char* tail = ".log") {
  const year_month_day date{sys_days(kToday) - std::chrono::days(age)};
  char name[40];
  std::snprintf(name, sizeof name, "log-%04d-%02u-%02u%s", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), tail);
  return name;
}

std::string Lines(int age, int count) {
  std::string text;
  for (int n = 0; n < count; ++n) {
    text += DayName(age).substr(4, 10) + " 10:00:00.000 127.0.0.1(514) <13>line " + std::to_string(n) + " of day " +
            std::to_string(age) + "\r\n";
  }
  return text;
}

void Write(const fs::path& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  std::fclose(file);
}

std::string Read(const fs::path& path) {
  std::string text;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
  }
  return text;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

UpkeepHooks Quick() {
  UpkeepHooks hooks;
  hooks.gentle = false;
  return hooks;
}

class LogUpkeepTest : public ::testing::Test {
 protected:
  fs::path Day(int age, const char* tail = ".log") const { return folder_ / DayName(age, tail); }
  void WriteDay(int age, int lines = 20) { Write(Day(age), Lines(age, lines)); }

  TempDir dir_;
  fs::path folder_ = dir_.path();
};

TEST_F(LogUpkeepTest, KeepDaysRemovesOlderDaysAndLeavesEverythingElse) {
  for (int age : {0, 1, 2, 3, 7}) WriteDay(age);
  Write(Day(5, ".log.gz"), Gzip(Lines(5, 3)));
  // Things with a day's name that are not the server's day files, and
  // names that are no day's.
  const fs::path outside = dir_.path() / "outside";
  fs::create_directory(outside);
  Write(outside / "precious", "keep me");
  fs::create_symlink(outside / "precious", Day(9));
  fs::create_directory(Day(10));
  ASSERT_EQ(mkfifo(Day(11).c_str(), 0600), 0);
  Write(folder_ / "notes.txt", "mine");
  Write(folder_ / "log-2026-13-01.log", "no such month");
  Write(folder_ / (DayName(12) + ".bak"), "a copy");
  if (geteuid() == 0) {
    Write(Day(13), "another user's");
    ASSERT_EQ(chown(Day(13).c_str(), 65534, 65534), 0);
  }
  // A day to come (a sender's clock ahead) is no old day.
  Write(folder_ / "log-2027-01-09.log", Lines(-7, 1));

  const UpkeepReport report = RunUpkeep(folder_.string(), UpkeepRules{.keepDays = 3}, kToday, Quick());

  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  EXPECT_EQ(report.removed, (std::vector<std::string>{DayName(7), DayName(5, ".log.gz"), DayName(3)}));
  for (int age : {0, 1, 2}) EXPECT_TRUE(fs::exists(Day(age))) << age;
  for (int age : {3, 7}) EXPECT_FALSE(fs::exists(Day(age))) << age;
  EXPECT_FALSE(fs::exists(Day(5, ".log.gz")));
  EXPECT_TRUE(fs::is_symlink(Day(9)));
  EXPECT_EQ(Read(outside / "precious"), "keep me");
  EXPECT_TRUE(fs::is_directory(Day(10)));
  EXPECT_TRUE(fs::is_fifo(Day(11)));
  EXPECT_TRUE(fs::exists(folder_ / "notes.txt"));
  EXPECT_TRUE(fs::exists(folder_ / "log-2026-13-01.log"));
  EXPECT_TRUE(fs::exists(folder_ / (DayName(12) + ".bak")));
  if (geteuid() == 0) {
    EXPECT_TRUE(fs::exists(Day(13)));
  }
  EXPECT_TRUE(fs::exists(folder_ / "log-2027-01-09.log"));
  EXPECT_TRUE(report.Summary().starts_with("removed 3 day files (")) << report.Summary();
}

TEST_F(LogUpkeepTest, KeepBytesRemovesWholeDaysOldestFirstButNeverToday) {
  for (int age : {0, 1, 2, 3}) Write(Day(age), std::string(1000, 'a' + static_cast<char>(age)));
  Write(Day(2, ".log.gz"), std::string(500, 'z'));  // the day of both files goes as one

  UpkeepReport report = RunUpkeep(folder_.string(), UpkeepRules{.keepBytes = 2500}, kToday, Quick());
  EXPECT_EQ(report.removed, (std::vector<std::string>{DayName(3), DayName(2), DayName(2, ".log.gz")}));
  EXPECT_EQ(Names(folder_), (std::vector<std::string>{DayName(1), DayName(0)}));

  // Today alone over the bound stays.
  report = RunUpkeep(folder_.string(), UpkeepRules{.keepBytes = 10}, kToday, Quick());
  EXPECT_EQ(Names(folder_), (std::vector<std::string>{DayName(0)}));
}

TEST_F(LogUpkeepTest, CompressesOldDaysIntoTheirGzAndAppendsLateLines) {
  for (int age : {0, 1, 2, 4}) WriteDay(age, 2000);
  const std::string day2 = Lines(2, 2000);

  UpkeepReport report = RunUpkeep(folder_.string(), UpkeepRules{.compressDays = 1}, kToday, Quick());
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  EXPECT_EQ(report.compressed, (std::vector<std::string>{DayName(4), DayName(2)}));
  EXPECT_EQ(Names(folder_),
            (std::vector<std::string>{DayName(4, ".log.gz"), DayName(2, ".log.gz"), DayName(1), DayName(0)}));
  EXPECT_EQ(Gunzip(Day(2, ".log.gz")), day2);
  EXPECT_EQ(Gunzip(Day(4, ".log.gz")), Lines(4, 2000));
  EXPECT_LT(fs::file_size(Day(2, ".log.gz")) * 5, day2.size());
  EXPECT_EQ(fs::status(Day(2, ".log.gz")).permissions(), fs::status(Day(1)).permissions());

  // Late lines of a compressed day: a plain file beside its .gz, which the
  // history reads as one day, and the next run puts after what the .gz has.
  const std::string late = Lines(2, 3);
  Write(Day(2), late);
  const std::vector<server::history::DayEntry> days = server::history::ListDays(folder_.string()).days;
  ASSERT_EQ(days.size(), 4u);
  EXPECT_EQ(days[2].compressed, Day(2, ".log.gz").string());
  EXPECT_EQ(days[2].path, Day(2).string());

  report = RunUpkeep(folder_.string(), UpkeepRules{.compressDays = 1}, kToday, Quick());
  EXPECT_EQ(report.compressed, (std::vector<std::string>{DayName(2)}));
  EXPECT_FALSE(fs::exists(Day(2)));
  EXPECT_EQ(Gunzip(Day(2, ".log.gz")), day2 + late);
}

// A compression that stops at each of its steps, as a kill would stop it
// (the hook throws: nothing after it runs), leaves the day whole; the next
// run finishes it with every line once.
TEST_F(LogUpkeepTest, CompressionStoppedAtEachStepLeavesTheDayWhole) {
  struct Stop : std::runtime_error {
    Stop() : std::runtime_error("stopped") {}
  };
  for (const CompressStep step : {CompressStep::PartWritten, CompressStep::Renamed}) {
    for (bool late : {false, true}) {
      SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(step) << (late ? ", late lines" : ""));
      fs::remove_all(folder_);
      fs::create_directory(folder_);
      std::string expected = Lines(3, 500);
      if (late) {
        Write(Day(3, ".log.gz"), Gzip(expected));
        expected += Lines(3, 7);
        Write(Day(3), Lines(3, 7));
      } else {
        Write(Day(3), expected);
      }
      UpkeepHooks hooks = Quick();
      hooks.atStep = [step](CompressStep at) {
        if (at == step) throw Stop();
      };
      EXPECT_THROW(RunUpkeep(folder_.string(), UpkeepRules{.compressDays = 1}, kToday, hooks), Stop);
      // Whatever the history reads of the day now holds every line.
      const std::string plain = Read(Day(3));
      const std::string gz = fs::exists(Day(3, ".log.gz")) ? Gunzip(Day(3, ".log.gz")) : std::string();
      EXPECT_TRUE(gz == expected || gz + plain == expected || plain == expected) << "nothing lost";

      const UpkeepReport report = RunUpkeep(folder_.string(), UpkeepRules{.compressDays = 1}, kToday, Quick());
      EXPECT_TRUE(report.problems.empty()) << report.problems.front();
      EXPECT_EQ(Names(folder_), (std::vector<std::string>{DayName(3, ".log.gz")}));
      EXPECT_EQ(Gunzip(Day(3, ".log.gz")), expected);
    }
  }
}

// A late line appended while the day was being compressed puts the day off:
// the plain file stays whole, and the next run compresses all of it.
TEST_F(LogUpkeepTest, ALineAppendedDuringTheCompressionPutsTheDayOff) {
  WriteDay(2, 300);
  UpkeepHooks hooks = Quick();
  hooks.commit = [&](const std::function<void()>& step) {
    std::FILE* file = std::fopen(Day(2).c_str(), "ab");
    std::fputs("late\r\n", file);
    std::fclose(file);
    step();
    return true;
  };
  UpkeepReport report = RunUpkeep(folder_.string(), UpkeepRules{.compressDays = 1}, kToday, hooks);
  EXPECT_TRUE(report.compressed.empty());
  EXPECT_EQ(Names(folder_), (std::vector<std::string>{DayName(2)}));
  EXPECT_EQ(Read(Day(2)), Lines(2, 300) + "late\r\n");

  report = RunUpkeep(folder_.string(), UpkeepRules{.compressDays = 1}, kToday, Quick());
  EXPECT_EQ(Gunzip(Day(2, ".log.gz")), Lines(2, 300) + "late\r\n");
  EXPECT_FALSE(fs::exists(Day(2)));
}

TEST_F(LogUpkeepTest, NothingHappensWithoutRulesOrFolder) {
  WriteDay(400);
  EXPECT_TRUE(RunUpkeep(folder_.string(), UpkeepRules{}, kToday, Quick()).Summary().empty());
  EXPECT_TRUE(fs::exists(Day(400)));
  const UpkeepReport missing =
      RunUpkeep((folder_ / "not-made-yet").string(), UpkeepRules{.keepDays = 1}, kToday, Quick());
  EXPECT_TRUE(missing.problems.empty());
}

}  // namespace

namespace {

// A file per sender: the senders' folders are kept as the log folder is, the
// bound counts every folder's days, and the History lists each sender's day
// beside the folder's own.
TEST_F(LogUpkeepTest, SendersFoldersAreKeptAndListedAsTheLogFoldersOwn) {
  for (const char* host : {"192.0.2.7", "__1"}) fs::create_directory(folder_ / host);
  Write(folder_ / "192.0.2.7" / DayName(0), std::string(100, 'a'));
  Write(folder_ / "192.0.2.7" / DayName(4), std::string(1000, 'b'));
  Write(folder_ / "__1" / DayName(2), Lines(2, 400));
  Write(folder_ / "__1" / DayName(9), std::string(1000, 'c'));
  WriteDay(3, 30);
  // Not senders' folders: a link to one, and a folder of another name.
  const fs::path outside = dir_.path() / "outside";
  fs::create_directory(outside);
  Write(outside / DayName(9), "not ours to keep");
  fs::create_directory_symlink(outside, folder_ / "198.51.100.1");
  fs::create_directory(folder_ / "notes");
  Write(folder_ / "notes" / DayName(9), "neither");

  const std::vector<server::history::DayEntry> days = server::history::ListDays(folder_.string()).days;
  std::vector<std::string> listed;
  for (const auto& day : days) listed.push_back(day.path.substr(folder_.string().size() + 1));
  EXPECT_EQ(listed, (std::vector<std::string>{"192.0.2.7/" + DayName(0), "__1/" + DayName(2), DayName(3),
                                              "192.0.2.7/" + DayName(4), "__1/" + DayName(9)}));
  EXPECT_EQ(days[1].host, "__1");

  UpkeepReport report = RunUpkeep(folder_.string(), UpkeepRules{.keepDays = 8, .compressDays = 1}, kToday, Quick());
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  EXPECT_FALSE(fs::exists(folder_ / "__1" / DayName(9)));
  EXPECT_EQ(Gunzip(folder_ / "__1" / DayName(2, ".log.gz")), Lines(2, 400));
  EXPECT_TRUE(fs::exists(outside / DayName(9)));
  EXPECT_TRUE(fs::exists(folder_ / "notes" / DayName(9)));

  // The bound over every folder: the oldest days go first, whichever folder.
  report = RunUpkeep(folder_.string(), UpkeepRules{.keepBytes = 200}, kToday, Quick());
  EXPECT_EQ(report.removed.size(), 3u);
  EXPECT_TRUE(fs::exists(folder_ / "192.0.2.7" / DayName(0))) << "today stays";
  EXPECT_FALSE(fs::exists(folder_ / "192.0.2.7" / DayName(4)));
  EXPECT_FALSE(fs::exists(Day(3)));
}

}  // namespace
