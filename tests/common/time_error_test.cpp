/*
 * Checks the text made for local time stamps and for system error numbers. The time stamp tests
 * share a fixture that sets the process's time zone, then turn moments given in UTC into local
 * time and compare the text. The error tests look at the number in front and the line end behind.
 */
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "common/error_text.h"
#include "common/time_stamp.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

class TimeStampTest : public ::testing::Test {
 protected:
  void SetUp() override { SetZone("JST-9"); }  // nine hours east of UTC, no summer time
  // The zone belongs to the whole process and outlasts a test, so SetUp sets it anew each time.
  // POSIX zone text counts hours west of UTC as positive: "JST-9" is nine hours ahead, "EST5" five
  // behind.
  static void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  // A moment given in UTC.
  static system_clock::time_point Utc(int y, int mo, int d, int h, int mi, int s, int ms) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC; mktime would apply the zone set above and shift the moment.
    return system_clock::from_time_t(timegm(&tm)) + milliseconds(ms);
  }
};

TEST_F(TimeStampTest, FixedCases) {
  struct Case {
    system_clock::time_point when;
    const char* text;
  } cases[] = {
      {Utc(2007, 1, 5, 0, 3, 4, 56), "2007-01-05 09:03:04.056 "},
      {Utc(2024, 3, 5, 5, 7, 9, 7), "2024-03-05 14:07:09.007 "},
      {Utc(2023, 12, 31, 15, 0, 0, 0), "2024-01-01 00:00:00.000 "},  // local midnight
      {Utc(2024, 2, 29, 14, 59, 59, 999), "2024-02-29 23:59:59.999 "},
  };
  for (const Case& c : cases) {
    const std::string text = TimeStampText(ToLocalTime(c.when));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.size(), 24u);
  }
}

TEST_F(TimeStampTest, FollowsLocalZoneNotUtc) {
  const auto when = Utc(2007, 1, 5, 0, 3, 4, 56);
  SetZone("UTC0");
  EXPECT_EQ(TimeStampText(ToLocalTime(when)), "2007-01-05 00:03:04.056 ");
  SetZone("EST5");
  EXPECT_EQ(TimeStampText(ToLocalTime(when)), "2007-01-04 19:03:04.056 ");
}

TEST_F(TimeStampTest, WideFieldIsWrittenWhole) {
  EXPECT_EQ(TimeStampText(LocalTime{12345, 1, 2, 3, 4, 5, 6}), "12345-01-02 03:04:05.006 ");
}

TEST_F(TimeStampTest, NowMatchesTheClock) {
  const auto before = system_clock::now();
  const LocalTime now = LocalTimeNow();
  const auto after = system_clock::now();
  const std::string text = TimeStampText(now);
  // Comparing as text follows time order here because the fields run from year to millisecond at
  // fixed widths.
  const std::string low = TimeStampText(ToLocalTime(before));
  const std::string high = TimeStampText(ToLocalTime(after));
  EXPECT_LE(low, text);
  EXPECT_LE(text, high);
}

TEST(ErrorText, KnownNumbersGiveSystemTextAndItsLineEnd) {
  EXPECT_EQ(GetErrorText(0), "(0)Success\r\n");
  EXPECT_EQ(GetErrorText(2), "(2)No such file or directory\r\n");
}

TEST(ErrorText, AnyNumberEndsTheTraceLine) {
  const struct {
    std::int64_t code;
    const char* number;
  } cases[] = {
      {2147483648LL, "(-2147483648)"},
      {4294967295LL, "(-1)"},
      {-1, "(-1)"},
      {123456, "(123456)"},  // the system has no text for it
  };
  // Codes are shown as signed 32-bit numbers: 4294967295 is 0xFFFFFFFF and prints as -1.
  for (const auto& c : cases) {
    const std::string text = GetErrorText(c.code);
    const std::string number = c.number;
    EXPECT_EQ(text.rfind(number, 0), 0u) << text;
    EXPECT_GT(text.size(), number.size() + 2) << "no text in " << text;
    // The first CR LF must also be the last two characters, so the text holds no earlier line
    // break.
    EXPECT_EQ(text.find("\r\n"), text.size() - 2) << text;
  }
}

}  // namespace
