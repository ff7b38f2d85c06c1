// The view's filter on a line's bytes (LineFilter::KeepsBytes) against the
// filter on the shown line (LineFilter::Keeps on ShownLine), which stays the
// reference: for every term kind, exclusions, wildcards and regular
// expressions, and lines of every shape the bytes path takes or leaves to
// the shown line; and the alert rules, which use it, matching exactly what
// the reference keeps.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "server/alerts/alert_engine.h"
#include "server/view/line_bytes.h"
#include "server/view/line_view.h"

using namespace server;

namespace {

std::string Stored(const std::string& sender, const std::string& payload) {
  return "2027-01-02 10:00:00.000 " + sender + "(514) " + payload + "\r\n";
}

struct LineCase {
  std::string line;  // with its CR LF
  bool bytesShown;   // BytesAreShown with UTF-8 as text
};

std::vector<LineCase> Lines() {
  const std::string nas = "<14>Jan  2 10:00:00 nas app: ";
  return {
      {Stored("192.0.2.7", "<134>Jan  2 10:00:00 db-01 postgres[12]: ERROR: Disk Failure on /dev/sda"), true},
      {Stored("2001:db8::5", "<34>1 2027-01-02T10:00:00Z FW-7 sshd 42 ID1 - authentication failure for root"), true},
      {Stored("127.0.0.1", "kernel panic on CPU3, no priority here"), true},
      {Stored("10.9.4.4", "<0>Jan  2 10:00:00 srv1 kernel: Kernel panic - fatal on cpu12"), true},
      {Stored("192.168.7.20", "<11>Jan  2 10:00:00 Router-1 SMARTD[7]: I/O error, link down"), true},
      {Stored("192.0.2.8", "<13>Jan  2 10:00:00 fw-2 ntpd: LINK DOWN eth0, kelvin scale K"), true},
      {Stored("192.0.2.8", "<13>Jan  2 10:00:00 fw-3 cron: link down eth1"), true},
      // Escaped UTF-8 that decodes: "München", the Kelvin sign, the long s.
      {Stored("192.0.2.9", nas + "M<C3><BC>nchen <E2><84><AA>elvin"), false},
      {Stored("192.0.2.9", nas + "<C5><BF>ession"), false},
      // A byte order mark (not shown as a character) and an invalid lead byte
      // are left to the shown line all the same.
      {Stored("192.0.2.9", "<14>Jan  2 10:00:00 nas app: <EF><BB><BF>bom message"), false},
      {Stored("192.0.2.9", nas + "overlong <C0><AF> <F8>"), false},
      // Escapes that never decode: controls, lone continuation bytes, lower
      // case hex, one cut short at the end.
      {Stored("192.0.2.9", nas + "tab<09>bell<07>del<7F> lone <80><BF> lower <c3><bc> cut <C3"), true},
      // Bytes the receiver never writes: beyond ASCII (shown as Latin-1), a control.
      {Stored("192.0.2.9", nas + "caf\xE9 raw"), false},
      {Stored("192.0.2.9", nas + "raw\x01"
                                 "control"),
       true},
      {Stored("192.0.2.10", "<13>Jan  2 10:00:00 big app: " + std::string(8000, 'x') + " disk failure end"), true},
      {"2027-01-02 10:00:00.000 garbage line without port\r\n", true},
      // The side-by-side kit's lines: one the 1 % rule matches, one it does not.
      {Stored("127.0.0.1", "<134>Jan  2 17:00:00 benchhost blast[b12345]: seq=0000004200 abcdefghijklmnopqrstuvwxyz"),
       true},
      {Stored("127.0.0.1", "<134>Jan  2 17:00:00 benchhost blast[b12345]: seq=0000004201 abcdefghijklmnopqrstuvwxyz"),
       true},
  };
}

struct FilterCase {
  const char* text;
  bool regex;
};

const FilterCase kFilters[] = {
    // Plain texts, whole or as terms, with non-ASCII that folds to ASCII
    // (Kelvin sign, long s) or does not ("ü", "İ").
    {"disk failure", false},
    {"DISK", false},
    {"link down", false},
    {"\"I/O error\"", false},
    {"kernel panic", false},
    {"watchdog", false},
    {"\xC3\xBC", false},
    {"m\xC3\xBCnchen", false},
    {"\xE2\x84\xAA"
     "elvin",
     false},
    {"\xC5\xBF"
     "ession",
     false},
    {"\xC4\xB0", false},
    {"-disk", false},
    {"bell", false},
    {"<09>", false},
    {"<C3", false},
    {"<c3><bc>", false},
    {"   ", false},
    // Fields, exclusions, wildcards.
    {"sev:emerg", false},
    {"sev:<=crit host:db*", false},
    {"host:DB-01", false},
    {"host:db?01", false},
    {"host:*", false},
    {"host:*-?", false},
    {"host:\xC5\xBFrv1", false},
    {"host:\xE2\x84\xAA*", false},
    {"app:postgres", false},
    {"-app:postgres", false},
    {"app:smartd", false},
    {"app:sshd \"authentication failure\"", false},
    {"sender:10.9.0.0/16", false},
    {"from:2001:db8::/32", false},
    {"sender:192.168.7.0/24", false},
    {"-from:127.0.0.1", false},
    {"fac:local0", false},
    {"fac:kern sev:<=warning", false},
    {"sev:info", false},
    {"-sev:info", false},
    {"msg:\"disk failure\"", false},
    {"msg:panic", false},
    {"msg:\xE2\x84\xAA"
     "elvin",
     false},
    {"host:fw* -app:cron link down", false},
    {"fac:auth sev:<=err", false},
    {"host:nas app:app -bom", false},
    // Regular expressions: alternatives, anchors, classes, case, escapes,
    // Unicode, long repeats, with field terms and exclusions.
    {"(panic|fatal) on cpu[0-9]+", true},
    {"^2027", true},
    {"failure$", true},
    {"seq=[0-9]{8}00", true},
    {"\\bDISK\\b", true},
    {"[[:upper:]]{3}", true},
    {"\\w+\\[\\d+\\]", true},
    {"\xC3\xBC", true},
    {"\\x{212A}elvin", true},
    {"\\x{17F}ession", true},
    {"(?-i)Disk", true},
    {"(?-i)disk", true},
    {"\\p{Lu}{5}", true},
    {"^[0-9-]+ [0-9:.]+ 127\\.0\\.0\\.1\\(", true},
    {"x{8000}", true},
    {"host:nas sm[a-c]d", true},
    {"-^2027", true},
    {"M.nchen", true},
    {"<C3><BC>", true},
    {"\\x01", true},
    {"caf.", true},
    // Escapes beyond ASCII, which compile without UTF as bytes or not at all.
    {"caf\\xE9", true},
    {"\\x{C9}", true},
    {"[\\x80-\\xff]", true},
    {"[^\\x00-\\x7F]", true},
    {"\\N{U+212A}elvin", true},
    {"[\\x{17F}]ession", true},
    {"(*UTF)kelvin", true},
    {"\\p{L}+ raw", true},
    // Expressions with texts every match holds, looked for first.
    {"Disk Fail(ure)?", true},
    {"kern?el panic", true},
    {"I/O\\ error", true},
    {"link down|nothing", true},
    {"cpu1{0}2", true},
    {"\\[7]: I/O", true},
    {"fatal on cpu\\d+$", true},
    {"[(]?kernel", true},
    {"(?:fatal|Kernel) panic", true},
};

TEST(FilterBytes, WhichLinesShowAsTheirBytes) {
  for (const LineCase& c : Lines()) {
    const std::string bare = c.line.substr(0, c.line.size() - 2);
    EXPECT_EQ(BytesAreShown(bare, true), c.bytesShown) << c.line;
    // Without UTF-8 as text only bytes beyond ASCII show as something else.
    EXPECT_EQ(BytesAreShown(bare, false), bare.find('\xE9') == std::string::npos) << c.line;
    if (c.bytesShown) {
      EXPECT_EQ(ShownLine(bare, true), QString::fromLatin1(bare.data(), static_cast<qsizetype>(bare.size())));
    }
  }
}

TEST(FilterBytes, KeepExactlyWhatTheShownLineKeeps) {
  RegexScratch scratch;
  int compared = 0, kept = 0;
  for (const FilterCase& f : kFilters) {
    for (const int minimumSeverity : {-1, 3}) {
      LineFilter filter;
      EXPECT_TRUE(filter.SetText(QString::fromUtf8(f.text), f.regex).isEmpty()) << f.text;
      filter.SetMinimumSeverity(minimumSeverity);
      for (const LineCase& c : Lines()) {
        const std::string_view line = c.line;
        const std::string_view bare = line.substr(0, line.size() - 2);
        const SyslogFields parsed = ParseLogLine(line);  // as the tally hands them over
        for (const bool utf8 : {true, false}) {
          if (!BytesAreShown(bare, utf8)) continue;
          const bool reference = filter.Keeps(ShownLine(bare, utf8), ParseLogLine(bare), utf8);
          ShownBytes bytes(bare, scratch);
          EXPECT_EQ(filter.KeepsBytes(bytes), reference) << f.text << (f.regex ? " (regex)" : "") << " sev "
                                                         << minimumSeverity << " utf8 " << utf8 << ": " << bare;
          ShownBytes given(bare, scratch, &parsed);
          EXPECT_EQ(filter.KeepsBytes(given), reference) << f.text << " with the fields given: " << bare;
          ++compared;
          kept += reference ? 1 : 0;
        }
      }
    }
  }
  // The table is not empty on either side.
  EXPECT_GT(compared, 2000);
  EXPECT_GT(kept, 200);
  EXPECT_LT(kept, compared - 200);
}

// The expression's limits on the bytes are not the view's: a line it cannot
// decide within them is decided by the view's engine.
TEST(FilterBytes, ALineTheExpressionCannotDecideIsMatchedAsTheViewMatches) {
  const QString pattern = QStringLiteral("(x+x+)+y");
  LineFilter filter;
  ASSERT_TRUE(filter.SetText(pattern, true).isEmpty());
  // Every start in the run of x backtracks through all its splits, past the
  // bytes' limit but within the view's; the "xxy" after it matches.
  RegexScratch scratch;
  const std::string bare = "2027-01-02 10:00:00.000 127.0.0.1(514) " + std::string(21, 'x') + "z xxy";
  ASSERT_EQ(BytesRegex::Make(pattern)->Match(bare, scratch, BytesRegex::Subject::kAscii),
            BytesRegex::Result::kOverLimit);
  ShownBytes bytes(bare, scratch);
  EXPECT_TRUE(filter.Keeps(ShownLine(bare, true), ParseLogLine(bare), true));
  EXPECT_TRUE(filter.KeepsBytes(bytes));
}

TEST(FilterBytes, TheTextEveryMatchOfAnExpressionHolds) {
  const std::pair<const char*, const char*> cases[] = {
      {"(panic|fatal) on cpu[0-9]+", " on cpu"},
      {"seq=[0-9]{8}00", "seq="},
      {"Disk Fail(ure)?", "disk fail"},
      {"abc?d", "ab"},  // what a quantifier may leave out is not held
      {"ab*cd", "cd"},
      {"ab+cd", "ab"},
      {"x{2,3}yz", "yz"},
      {"ab{,3}c", "a"},
      {"x{abc", "abc"},
      {"\\bwarn(ing)?\\b", "warn"},
      {"a\\.b\\[c", "a.b[c"},  // escaped punctuation is itself
      {"\\d+ bytes", " bytes"},
      {"[)(|]kernel", "kernel"},  // classes and groups are passed over whole
      {"[]x]abc", "abc"},
      {"[[:digit:]]+ms", "ms"},
      {"(?:error) code", " code"},
      {"((a)|b)c", "c"},
      {"caf\xC3\xA9 au lait", " au lait"},  // beyond ASCII: may match ASCII by case
      {"\xE2\x84\xAA"
       "elvin",
       "elvin"},
      // Not read: alternatives at the top, options, verbs, quoting, escapes
      // of codes, back references, properties.
      {"error|warning", ""},
      {"(?i)abc", ""},
      {"(?x)a b c", ""},
      {"a(?#note)b", ""},
      {"(*UCP)abc", ""},
      {"\\Qa.b\\E", ""},
      {"\\x41bc", ""},
      {"(a)\\1bc", ""},
      {"\\p{Lu}bc", ""},
      {"[abc", ""},
      {"(abc", ""},
  };
  for (const auto& [pattern, literal] : cases) {
    EXPECT_EQ(NecessaryLiteral(QString::fromUtf8(pattern)), literal) << pattern;
  }
}

struct Recorder : AlertActions {
  void WriteFile(const AlertRule& rule, const AlertEvent&) override { matched.push_back(rule.name); }
  std::vector<std::string> matched;
};

// Every rule at once, over every line: what the engine matches is what the
// view's filter keeps on the shown line, line by line and rule by rule.
TEST(FilterBytes, AlertRulesMatchWhatTheViewsFilterKeeps) {
  std::vector<AlertRule> rules;
  std::vector<LineFilter> filters;
  for (const FilterCase& f : kFilters) {
    rules.push_back({.name = "rule " + std::to_string(rules.size() + 1),
                     .filter = f.text,
                     .regex = f.regex,
                     .actions = kAlertWriteFile,
                     .file = "/nonexistent/matches.log"});
    ASSERT_EQ(AlertRuleProblem(rules.back()), "") << f.text;
    filters.emplace_back().SetText(QString::fromUtf8(f.text), f.regex);
  }
  AlertEngine engine;
  Recorder recorder;
  engine.SetActions(&recorder);
  engine.SetRules(rules, 6);
  std::size_t matches = 0;
  for (const LineCase& c : Lines()) {
    recorder.matched.clear();
    engine.OnLine(c.line, ParseLogLine(c.line));
    const std::string bare = c.line.substr(0, c.line.size() - 2);
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < filters.size(); ++k) {
      if (filters[k].Keeps(ShownLine(bare, true), ParseLogLine(bare), true)) expected.push_back(rules[k].name);
    }
    EXPECT_EQ(recorder.matched, expected) << bare;
    matches += expected.size();
  }
  engine.OnBatchEnd();
  EXPECT_GT(matches, 50U);
}

}  // namespace
