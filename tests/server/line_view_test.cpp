// What the live view makes of a log line: its priority, its text with UTF-8
// shown as characters, and whether a filter keeps it.
#include "server/view/line_view.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

using namespace server;

namespace {

// Builds a line in its stored form: receive time, sender address, port in parentheses, payload, CR
// LF. The tests here share this fixed prefix, so a priority has to be found right after it, and
// shown text has to repeat it unchanged and lose only the two bytes of the line end.
std::string Line(const std::string& payload) { return "2026-12-15 10:00:00.000 127.0.0.1(514) " + payload + "\r\n"; }

// Severity is compared only when facility is not negative, so the 0 beside a -1 is filler and not
// an expected value.
struct PriorityCase {
  const char* payload;
  int facility;  // -1: no priority
  int severity;
};

TEST(LinePriority, ReadsAValidPriorityAtThePayloadsStartOnly) {
  // The number is facility * 8 + severity: 134 = 16 * 8 + 6, and 191 = 23 * 8 + 7 is the highest
  // accepted, since 192 would need facility 24. Leading zeros are fine within three digits, while
  // a fourth digit refuses the number. An escaped byte such as <E6> has the same brackets and must
  // not pass for a priority.
  const PriorityCase cases[] = {
      {"<0>kernel panic", 0, 0},
      {"<13>Dec 15 host app: hi", 1, 5},
      {"<134>local0 info", 16, 6},
      {"<191>last", 23, 7},
      {"<007>leading zeros", 0, 7},
      {"<192>beyond local7", -1, 0},
      {"<999>too big", -1, 0},
      {"<1000>four digits", -1, 0},
      {"<>empty", -1, 0},
      {"<13 no close", -1, 0},
      {"<13", -1, 0},
      {"<-1>sign", -1, 0},
      {" <13>not at the start", -1, 0},
      {"no priority", -1, 0},
      {"", -1, 0},
      {"<E6><97><A5>escaped bytes", -1, 0},
  };
  for (const PriorityCase& c : cases) {
    const std::optional<SyslogPriority> p = LinePriority(Line(c.payload));
    if (c.facility < 0) {
      EXPECT_FALSE(p.has_value()) << c.payload;
    } else {
      // ASSERT leaves the test here, because the next lines dereference p and must not do so when
      // it is empty.
      ASSERT_TRUE(p.has_value()) << c.payload;
      EXPECT_EQ(p->facility, c.facility) << c.payload;
      EXPECT_EQ(p->severity, c.severity) << c.payload;
    }
  }
  // Only the payload counts: a "(" in the address part is not there, and a
  // priority-like text before the port is not the payload.
  EXPECT_FALSE(LinePriority("<13>2026-12-15 10:00:00.000 127.0.0.1(514) hi\r\n").has_value());
  // Without an address and port there is no payload to look in, so the answer is no priority.
  EXPECT_FALSE(LinePriority("garbage without a port").has_value());
  // An IPv6 sender's colons are no part of the payload either.
  const std::optional<SyslogPriority> fromIpv6 = LinePriority("2026-12-15 10:00:00.000 2001:db8::1(514) <13>hi\r\n");
  ASSERT_TRUE(fromIpv6.has_value());
  EXPECT_EQ(fromIpv6->facility, 1);
  EXPECT_EQ(fromIpv6->severity, 5);
}

TEST(LinePriority, NamesFacilitiesAndSeverities) {
  EXPECT_STREQ(FacilityName(0), "kern");
  EXPECT_STREQ(FacilityName(10), "authpriv");
  EXPECT_STREQ(FacilityName(16), "local0");
  EXPECT_STREQ(FacilityName(23), "local7");
  // Numbers just outside the range, 24 here and -1 below, still give a printable string.
  EXPECT_STREQ(FacilityName(24), "?");
  EXPECT_STREQ(SeverityName(0), "emerg");
  EXPECT_STREQ(SeverityName(4), "warning");
  EXPECT_STREQ(SeverityName(7), "debug");
  EXPECT_STREQ(SeverityName(-1), "?");
}

struct Utf8Case {
  const char* name;
  const char* payload;
  const char* shown;  // UTF-8 source text of the expected payload
};

TEST(ShownLine, TurnsWellFormedUtf8RunsIntoCharactersAndLeavesTheRestEscaped) {
  // The refused sequences each break one rule: C0 AF is "/" in two bytes instead of one, ED A0 80
  // would be U+D800, F4 90 80 80 would be U+110000. Well-formed characters can stay escaped too:
  // U+0085, U+2028 and U+202E would disturb the display, yet the joiner U+200D (E2 80 8D) is
  // decoded because joined emoji need it.
  const Utf8Case cases[] = {
      {"Japanese", "<E6><97><A5><E6><9C><AC><E8><AA><9E> ok", "日本語 ok"},
      {"accented", "Jos<C3><A9> M<C3><BC>ller", "José Müller"},
      {"four bytes", "<F0><9F><98><80>", "😀"},
      {"emoji joined", "<F0><9F><91><A8><E2><80><8D><F0><9F><92><BB>", "👨‍💻"},
      {"latin-1 byte stays", "caf<E9>", "caf<E9>"},
      {"overlong slash", "<C0><AF>", "<C0><AF>"},
      {"overlong three bytes", "<E0><80><AF>", "<E0><80><AF>"},
      {"surrogate", "<ED><A0><80>", "<ED><A0><80>"},
      {"above U+10FFFF", "<F4><90><80><80>", "<F4><90><80><80>"},
      {"truncated at the end", "x<E6><97>", "x<E6><97>"},
      {"truncated before text", "<E6><97>y", "<E6><97>y"},
      {"lone continuation, then valid", "<97><C3><A9>", "<97>é"},
      {"valid, then broken", "<C3><A9><C3>", "é<C3>"},
      {"controls stay escaped", "a<0A>b<09>c<7F>", "a<0A>b<09>c<7F>"},
      {"C1 control stays", "<C2><85>", "<C2><85>"},
      {"line separator stays", "<E2><80><A8>", "<E2><80><A8>"},
      {"bidi override stays", "<E2><80><AE>", "<E2><80><AE>"},
      {"literal angle brackets", "a < b <> c <E6 <XY> <e6>", "a < b <> c <E6 <XY> <e6>"},
      {"a raw byte beyond ASCII is Latin-1", "caf\xE9 <C3><A9>", "caf\xC3\xA9 \xC3\xA9"},
  };
  for (const Utf8Case& c : cases) {
    const std::string line = Line(c.payload);
    EXPECT_EQ(ShownLine(line, true),
              QString::fromUtf8("2026-12-15 10:00:00.000 127.0.0.1(514) ") + QString::fromUtf8(c.shown))
        << c.name;
    // Off: the line as stored, less its line end.
    EXPECT_EQ(ShownLine(line, false), QString::fromLatin1(line.substr(0, line.size() - 2))) << c.name;
    // The same as UTF-8 bytes, for searches.
    for (const bool utf8 : {true, false}) {
      // fromStdString reads UTF-8, so the raw byte E9 has to come out of ShownLineUtf8 as C3 A9
      // with the switch off as well; copied through as it is, it would not compare equal.
      EXPECT_EQ(QString::fromStdString(ShownLineUtf8(line, utf8)), ShownLine(line, utf8)) << c.name << utf8;
    }
  }
}

TEST(LineFilter, KeepsByTextRegexAndSeverity) {
  const QString ssh = ShownLine(Line("<38>sshd[1]: Failed password for root"), true);
  const QString cron = ShownLine(Line("<78>CRON[2]: session opened"), true);
  const QString bare = ShownLine(Line("no priority, sshd mentioned"), true);
  // Text and parsed fields come from the same shown string, so they cannot disagree. The temporary
  // std::string lives until Keeps has returned.
  const auto keeps = [](const LineFilter& f, const QString& shown) {
    return f.Keeps(shown, ParseLogLine(shown.toStdString()), true);
  };

  // One filter goes through the whole test and each step starts from what the last one left, so
  // the order of the blocks matters.
  LineFilter filter;
  EXPECT_FALSE(filter.Active());
  EXPECT_TRUE(keeps(filter, ssh) && keeps(filter, cron) && keeps(filter, bare));

  // SetText returns an error text; empty means the expression was accepted.
  EXPECT_TRUE(filter.SetText(QStringLiteral("SSHD"), false).isEmpty());  // case-insensitive
  EXPECT_TRUE(filter.Active());
  EXPECT_TRUE(keeps(filter, ssh));
  EXPECT_FALSE(keeps(filter, cron));
  EXPECT_TRUE(keeps(filter, bare));

  // As plain text, regex characters are themselves.
  EXPECT_TRUE(filter.SetText(QStringLiteral("ssh.*root"), false).isEmpty());
  EXPECT_FALSE(keeps(filter, ssh));
  EXPECT_TRUE(filter.SetText(QStringLiteral("ssh.*ROOT"), true).isEmpty());
  // The expression runs from "sshd" to "root" and ignores case as plain text does; the bare line
  // has "sshd" but no "root".
  EXPECT_TRUE(keeps(filter, ssh));
  EXPECT_FALSE(keeps(filter, bare));

  // An invalid expression is reported and filters nothing.
  EXPECT_FALSE(filter.SetText(QStringLiteral("(unclosed"), true).isEmpty());
  // The broken expression also ends the earlier one: cron does not match ssh.*ROOT, yet it is kept
  // below.
  EXPECT_FALSE(filter.Active());
  EXPECT_TRUE(keeps(filter, cron));

  // Severity: auth.info (38 = 4*8+6) and cron.info (78 = 9*8+6).
  EXPECT_TRUE(filter.SetText(QString(), false).isEmpty());
  filter.SetMinimumSeverity(6);
  EXPECT_TRUE(keeps(filter, ssh) && keeps(filter, cron));
  EXPECT_FALSE(keeps(filter, bare));  // a minimum severity drops lines without priority
  // Lower numbers are more urgent, so a minimum of 5 keeps 0 to 5 and drops the ssh line's 6.
  filter.SetMinimumSeverity(5);
  EXPECT_FALSE(keeps(filter, ssh));
  filter.SetMinimumSeverity(-1);
  EXPECT_FALSE(filter.Active());
  EXPECT_TRUE(keeps(filter, bare));

  // The filter sees the shown text: UTF-8 can be searched as characters.
  EXPECT_TRUE(filter.SetText(QString::fromUtf8("日本"), false).isEmpty());
  // This payload has no priority, so it passes only because the minimum severity was set back to
  // -1 above.
  EXPECT_TRUE(keeps(filter, ShownLine(Line("<E6><97><A5><E6><9C><AC>"), true)));
}

TEST(FilterTerm, QuotesAValueThatIsEmptyOrHoldsABlankAQuoteOrABackslash) {
  const struct {
    const char* field;
    const char* value;
    bool exclude;
    // The expected term as typed into the filter. Colons need no quotes, as 2001:db8::1 shows.
    // Inside quotes a backslash goes before each quote and backslash, so the two characters \"
    // become six, "\\\"", while a tab stays a raw tab. The minus for exclusion stands before the
    // field, outside the quotes.
    const char* term;
  } cases[] = {
      {"host", "router1", false, "host:router1"},           {"host", "router1", true, "-host:router1"},
      {"from", "2001:db8::1", false, "from:2001:db8::1"},   {"app", "", false, "app:\"\""},
      {"app", "my app", true, "-app:\"my app\""},           {"app", "tab\there", false, "app:\"tab\there\""},
      {"app", "say\"hi\"", false, "app:\"say\\\"hi\\\"\""}, {"host", "C:\\path", false, "host:\"C:\\\\path\""},
      {"host", "\\\"", true, "-host:\"\\\\\\\"\""},         {"app", "<E6><97><A5>", false, "app:<E6><97><A5>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FilterTerm(c.field, c.value, c.exclude).toStdString(), c.term) << c.value;
  }
}

}  // namespace
