// The PRI at the start of a syslog message: where the digits stop, which
// values count, and how a value splits into facility and severity.
#include "common/syslog/priority.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

struct PriCase {
  std::string_view message;
  int facility;  // -1: no PRI
  int severity;
};

TEST(SyslogPriority, TakesOneToThreeDigitsUpTo191AtTheStart) {
  using namespace std::string_view_literals;
  const PriCase cases[] = {
      // One to three digits, leading zeros among them, up to 191; whatever follows.
      {"<0>", 0, 0},
      {"<00>x", 0, 0},
      {"<000>x", 0, 0},
      {"<007>x", 0, 7},
      {"<8>x", 1, 0},
      {"<099>x", 12, 3},
      {"<191>", 23, 7},
      {"<165>1 2026-12-15T10:00:00Z host app - - - hi", 20, 5},
      {"<13>\xE6\x97\xA5", 1, 5},
      // A fourth digit, even a leading zero, a value beyond local7, anything else
      // inside the brackets, no ">" at all.
      {"<0000>x", -1, 0},
      {"<0191>x", -1, 0},
      {"<192>x", -1, 0},
      {"<13 >x", -1, 0},
      {"< 13>x", -1, 0},
      {"<1\0>x"sv, -1, 0},
      {"<13", -1, 0},
      {"<", -1, 0},
      {"", -1, 0},
  };
  for (const PriCase& c : cases) {
    const std::string shown(c.message);
    const std::optional<SyslogPriority> pri = ParseSyslogPriority(c.message);
    if (c.facility < 0) {
      EXPECT_FALSE(pri.has_value()) << shown;
      continue;
    }
    ASSERT_TRUE(pri.has_value()) << shown;
    EXPECT_EQ(pri->facility, c.facility) << shown;
    EXPECT_EQ(pri->severity, c.severity) << shown;
  }
}

}  // namespace
