// The live view's filter text: its terms (words, phrases, fields, exclusions)
// as it reads them, which stored lines they keep, and the terms it does not
// apply with the words the filter bar shows for them.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/view/line_view.h"

using namespace server;

namespace {

// Stored lines as the receiver writes them, from several hosts, senders and
// forms: each case below says which of them its filter keeps.
const std::array<std::string, 7> kLines = {
    "2024-03-05 14:07:09.042 192.0.2.7(514) <134>Mar  5 14:07:09 router1 kernel: eth0: link up\r\n",
    "2024-03-05 14:07:09.120 10.1.2.3(514) <12>Mar  5 14:07:09 noisy cron[77]: job done\r\n",
    "2024-03-05 14:07:10.001 2001:db8::5(514) <165>1 2024-03-05T14:07:10.000Z my-router sshd 4242 ID47 - Failed "
    "password for root\r\n",
    "2024-03-05 14:07:11.500 127.0.0.1(514) plain text: link up, no priority\r\n",
    "2024-03-05 14:07:12.000 192.0.2.8(514) <35>Mar  5 14:07:12 Router1.lan sshd[9]: error: Connection closed at "
    "12:30\r\n",
    "2024-03-05 14:07:13.000 192.0.2.9(514) <14>Mar  5 14:07:13 nas smbd: share \"my docs\" at C:\\share\r\n",
    "2024-03-05 14:07:14.000 192.0.2.10(514) <14>Mar  5 14:07:14 nas app: <E6><97><A5><E6><9C><AC>\r\n",
};
// 0 local0.info router1   1 user.warning noisy    2 local4.notice IPv6 RFC 5424
// 3 no priority           4 auth.err Router1.lan  5 user.info nas smbd
// 6 user.info nas, UTF-8

// Which of kLines the filter keeps: "x" kept, "." not.
std::string KeptMask(const LineFilter& filter) {
  std::string mask;
  for (const std::string& line : kLines) {
    mask += filter.Keeps(ShownLine(line, true), ParseLogLine(line), true) ? 'x' : '.';
  }
  return mask;
}

struct KeepCase {
  const char* filter;
  bool regex;
  const char* kept;
};

TEST(LineFilterTerms, KeepTheLinesThatHoldEveryTerm) {
  const KeepCase cases[] = {
      // No field, no "-", no quote: one substring or one regex as a whole, as before.
      {"link up", false, "x..x..."},
      {"LINK UP", false, "x..x..."},
      {"up link", false, "......."},
      {"link +up", true, "x..x..."},
      {"- cron", false, "......."},
      {"error:", false, "....x.."},  // no field's name: text
      {"12:30", false, "....x.."},
      {"C:\\share", false, ".....x."},  // outside quotes a backslash is itself
      // Host and app: the whole field, case-insensitive, with wildcards.
      {"host:router1", false, "x......"},
      {"host:ROUTER1", false, "x......"},
      {"Host:router1", false, "x......"},
      {"host:route", false, "......."},
      {"host:router*", false, "x...x.."},
      {"host:*router", false, "..x...."},
      {"host:router?", false, "x......"},
      {"host:r*1*n", false, "....x.."},
      {"host:\"my router\"", false, "......."},
      {"app:sshd", false, "..x.x.."},
      {"app:\"SSHD\"", false, "..x.x.."},
      // Sender: an address or a network, IPv4 lines against IPv4 networks.
      {"from:192.0.2.0/24", false, "x...xxx"},
      {"sender:10.1.2.3", false, ".x....."},
      {"from:10.0.0.0/8", false, ".x....."},
      {"from:2001:db8::/32", false, "..x...."},
      {"from:127.0.0.1", false, "...x..."},  // the receiver's part, even without a priority
      {"-from:192.0.2.0/24", false, ".xxx..."},
      // Severity: numbers grow as severity falls; "<=" is that and worse.
      {"sev:<=warning", false, ".x..x.."},
      {"sev:warning", false, ".x....."},
      {"sev:warn", false, ".x....."},
      {"sev:>notice", false, "x....xx"},
      {"sev:>=5", false, "x.x..xx"},
      {"sev:<err", false, "......."},
      {"sev:=3", false, "....x.."},
      {"severity:error", false, "....x.."},
      {"-sev:info", false, ".xxxx.."},  // a line without a priority holds the negation
      // Facility: a name or a number.
      {"fac:local0", false, "x......"},
      {"fac:16", false, "x......"},
      {"facility:auth", false, "....x.."},
      {"fac:user", false, ".x...xx"},
      {"fac:local4", false, "..x...."},
      {"fac:kern", false, "......."},
      // Message: its text only, not the host or app before it.
      {"msg:password", false, "..x...."},
      {"msg:sshd", false, "......."},
      {"sshd", false, "..x.x.."},
      {"msg:\"link up\"", false, "x..x..."},
      {"msg:\xE6\x97\xA5\xE6\x9C\xAC", false, "......x"},  // UTF-8 as the view shows it
      // All terms must hold; "-" keeps what the term would not.
      {"host:router1 link", false, "x......"},
      {"host:router1 down", false, "......."},
      {"-host:noisy", false, "x.xxxxx"},  // a line without a host holds the negation
      {"-\"link up\"", false, ".xx.xxx"},
      {"-link", false, ".xx.xxx"},
      {"- host:noisy", false, ".x....."},  // a lone "-" is text (every line has one)
      {"error: host:router1.lan", false, "....x.."},
      {"-app:\"smbd\"", false, "xxxxx.x"},
      {"host:nas app:smbd from:192.0.2.9 sev:info fac:user msg:docs", false, ".....x."},
      // Quotes: \" and \\ inside.
      {"\"\\\"my docs\\\"\"", false, ".....x."},
      {"\"C:\\\\share\"", false, ".....x."},
      {"\"nas smbd\"", false, ".....x."},
      // With regex, plain terms and phrases are expressions; field terms stay fields.
      {"host:router1 ^2024.*link", true, "x......"},
      {"-^2024", true, "......."},
      {"-\"li.k +up\"", true, ".xx.xxx"},
      {"host:nas sm[a-c]d", true, ".....x."},
  };
  for (const KeepCase& c : cases) {
    LineFilter filter;
    EXPECT_TRUE(filter.SetText(QString::fromUtf8(c.filter), c.regex).isEmpty()) << c.filter;
    EXPECT_TRUE(filter.Active()) << c.filter;
    EXPECT_EQ(KeptMask(filter), c.kept) << c.filter << (c.regex ? " (regex)" : "");
  }
}

struct InvalidCase {
  const char* filter;
  bool regex;
  std::vector<const char*> problems;  // the terms not applied, as written
  const char* kept;                   // by the terms that are
};

TEST(LineFilterTerms, AnInvalidTermIsReportedAndNotAppliedWhileTheOthersAre) {
  const InvalidCase cases[] = {
      {"sev:<=bogus host:router1", false, {"sev:<=bogus"}, "x......"},
      {"from:10.0.0.0/99", false, {"from:10.0.0.0/99"}, "xxxxxxx"},
      {"host:", false, {"host:"}, "xxxxxxx"},
      {"-host: sev:< sev:<= fac:24 fac:local8 sev:8 msg: from:router1 sender:10.0.0.0/8x -app:\"\"",
       false,
       {"-host:", "sev:<", "sev:<=", "fac:24", "fac:local8", "sev:8", "msg:", "from:router1", "sender:10.0.0.0/8x",
        "-app:\"\""},
       "xxxxxxx"},
      {"\"link up", false, {"\"link up"}, "xxxxxxx"},
      {"host:noisy \"link", false, {"\"link"}, ".x....."},
      {"-\"\" app:sshd", false, {"-\"\""}, "..x.x.."},
      {"(a host:noisy", true, {"(a"}, ".x....."},
      {"(unclosed", true, {"(unclosed"}, "xxxxxxx"},  // the whole text as one regex
  };
  for (const InvalidCase& c : cases) {
    LineFilter filter;
    const QList<FilterProblem> problems = filter.SetText(QString::fromUtf8(c.filter), c.regex);
    ASSERT_EQ(problems.size(), static_cast<qsizetype>(c.problems.size())) << c.filter;
    for (std::size_t k = 0; k < c.problems.size(); ++k) {
      const FilterProblem& p = problems[static_cast<qsizetype>(k)];
      EXPECT_EQ(p.term.toStdString(), c.problems[k]) << c.filter;
      EXPECT_FALSE(p.reason.isEmpty()) << c.problems[k];
    }
    EXPECT_EQ(KeptMask(filter), c.kept) << c.filter;
  }
}

TEST(LineFilterTerms, TheBarNamesTheTermsNotAppliedAndItsTooltipWhy) {
  LineFilter filter;
  EXPECT_EQ(FilterProblemsText(filter.SetText(QStringLiteral("host:router1"), false)), QString());

  QList<FilterProblem> problems = filter.SetText(QStringLiteral("sev:<=bogus link"), false);
  EXPECT_EQ(FilterProblemsText(problems), QStringLiteral("not applied: sev:<=bogus"));
  EXPECT_EQ(FilterProblemsTip(problems), QStringLiteral("sev:<=bogus: no such severity"));

  problems = filter.SetText(QStringLiteral("host: fac:99"), false);
  EXPECT_EQ(FilterProblemsText(problems), QStringLiteral("not applied: host:, fac:99"));

  problems = filter.SetText(QStringLiteral("sev:<=bogus from:10.0.0.0/99 fac:local9 host:"), false);
  EXPECT_EQ(FilterProblemsText(problems), QStringLiteral("not applied: sev:<=bogus and 3 more"));
  EXPECT_EQ(FilterProblemsTip(problems),
            QStringLiteral("sev:<=bogus: no such severity\nfrom:10.0.0.0/99: not an address or network\n"
                           "fac:local9: no such facility\nhost:: no value"));

  problems = filter.SetText(QStringLiteral("(a host:noisy"), true);
  EXPECT_TRUE(FilterProblemsTip(problems).startsWith(QStringLiteral("(a: bad regex: ")))
      << FilterProblemsTip(problems).toStdString();

  // A whole text that is one bad regex keeps the words it always had.
  problems = filter.SetText(QStringLiteral("(unclosed"), true);
  EXPECT_EQ(FilterProblemsText(problems), QStringLiteral("bad regex"));
  EXPECT_EQ(FilterProblemsTip(problems), QRegularExpression(QStringLiteral("(unclosed")).errorString());
}

// Field terms read the line's fields; a filter without them does not need them.
TEST(LineFilterTerms, OnlyFieldTermsAndAMinimumSeverityNeedTheLinesFields) {
  LineFilter filter;
  filter.SetText(QStringLiteral("link up"), false);
  EXPECT_FALSE(filter.NeedsFields());
  filter.SetText(QStringLiteral("-\"link up\" -debug"), true);
  EXPECT_FALSE(filter.NeedsFields());
  filter.SetText(QStringLiteral("link -host:noisy"), false);
  EXPECT_TRUE(filter.NeedsFields());
  filter.SetText(QStringLiteral("sev:<=bogus"), false);
  EXPECT_FALSE(filter.NeedsFields());
  EXPECT_FALSE(filter.Active());
  filter.SetMinimumSeverity(4);
  EXPECT_TRUE(filter.NeedsFields());
  // The severity box and the text both hold.
  filter.SetText(QStringLiteral("-host:noisy"), false);
  EXPECT_EQ(KeptMask(filter), "....x..");
}

}  // namespace
