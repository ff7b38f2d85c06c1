// The history's find and filter over whole lines of day files: every matcher
// against the live view's own way of deciding a line (a plain scan, one line
// at a time), on generated files split into many small pieces and threads;
// the edges of ranges; the order of results; cancel.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bench/day_file.h"
#include "server/history/search.h"

using namespace server;

namespace server {
void PrintTo(const SearchHit& hit, std::ostream* out) { *out << hit.range << ":" << hit.offset; }
}  // namespace server

namespace {

// The lines of `text` and where each starts.
std::vector<std::pair<std::size_t, std::string_view>> Lines(std::string_view text) {
  std::vector<std::pair<std::size_t, std::string_view>> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.emplace_back(at, text.substr(at, end - at));
    at = end;
  }
  return lines;
}

// The plain scan: every line of every range, one after the other, decided by `keeps`.
template <typename Keeps>
std::vector<SearchHit> PlainScan(const std::vector<std::string_view>& ranges, Keeps keeps) {
  std::vector<SearchHit> hits;
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    for (const auto& [offset, line] : Lines(ranges[r])) {
      if (keeps(line)) hits.push_back({r, offset});
    }
  }
  return hits;
}

// `text` in three ranges, cut at line ends.
std::vector<std::string_view> ThreeRanges(std::string_view text) {
  const std::size_t a = text.find('\n', text.size() / 3) + 1;
  const std::size_t b = text.find('\n', 2 * text.size() / 3) + 1;
  return {text.substr(0, a), text.substr(a, b - a), text.substr(b)};
}

// Every matching line of `ranges`, pieces of `pieceBytes` on `threads`.
std::vector<SearchHit> JobHits(const std::vector<std::string_view>& ranges, const LineMatcher& matcher,
                               unsigned threads, std::size_t pieceBytes) {
  std::vector<SearchHit> hits;
  SearchJob job(
      ranges, matcher,
      [&](SearchPiece&& piece) {
        for (const std::size_t offset : piece.offsets) hits.push_back({piece.range, offset});
      },
      true, threads, pieceBytes);
  job.Wait();
  EXPECT_EQ(job.BytesDone(), job.BytesTotal());
  return hits;
}

const std::string& Generated() {
  // Lines of the bench's day file and a few the live view treats apart:
  // a decoded "<C3>", an undecodable escape, an upper-case umlaut, no priority.
  static const std::string text =
      DayFileLines(6000, 7) +
      "2024-03-05 23:59:59.000 10.0.0.2(514) <13>Mar  5 23:59:59 host03 app: raw <C3> byte, M<C3><BC>NCHEN\r\n"
      "2024-03-05 23:59:59.100 10.0.0.2(514) <13>Mar  5 23:59:59 host04 app: M<C3><9C>nchen in caps\r\n"
      "2024-03-05 23:59:59.200 10.0.0.3(514) no priority: sshd[12] Failed password c "
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaab\r\n";
  return text;
}

struct MatcherCase {
  const char* text;
  enum Kind { kLiteral, kRegex, kFilter, kRegexFilter } kind;
  bool utf8;
  bool anyMatch;  // the generated lines hold matches
  int minimumSeverity = -1;
};

TEST(HistorySearch, EveryMatcherFindsWhatAPlainScanOfTheViewFinds) {
  const MatcherCase cases[] = {
      {"sshd", MatcherCase::kLiteral, true, true},
      {"FAILED PASSWORD", MatcherCase::kLiteral, true, true},
      {"München", MatcherCase::kLiteral, true, true},  // and "MÜNCHEN", "MÜnchen"
      {"MÜNCHEN", MatcherCase::kLiteral, true, true},
      {"in münchen", MatcherCase::kLiteral, true, true},
      {"München", MatcherCase::kLiteral, false, true},  // found in its stored form
      {"<C3>", MatcherCase::kLiteral, true, true},      // only where it stays escaped
      {"<C3><BC>", MatcherCase::kLiteral, false, true},
      {"日本語", MatcherCase::kLiteral, true, true},
      {"", MatcherCase::kLiteral, true, true},
      {"no such text anywhere", MatcherCase::kLiteral, true, false},
      {"host0[3-5]", MatcherCase::kRegex, true, true},
      {"error|fail(ed|ure)", MatcherCase::kRegex, true, true},
      {"\\bsshd\\[[0-9]+\\]", MatcherCase::kRegex, true, true},
      {"M.nchen", MatcherCase::kRegex, true, true},
      {"M.nchen", MatcherCase::kRegex, false, false},
      {"^2024-03-05 0[0-3]:.*seq=\\d+ [pad ]*$", MatcherCase::kRegex, true, true},
      {"password", MatcherCase::kFilter, true, true},
      {"sev:<=err -host:host03 password", MatcherCase::kFilter, true, true},
      {"app:sshd from:10.0.0.0/29 -root", MatcherCase::kFilter, true, true},
      {"münchen fac:local0", MatcherCase::kFilter, true, true},
      {"\"in München\" -host:host1*", MatcherCase::kFilter, true, true},
      {"msg:angemeldet sev:>=notice", MatcherCase::kFilter, false, true},
      {"", MatcherCase::kFilter, true, true, 2},
      {"ssh2 -Accepted", MatcherCase::kFilter, true, true, 4},
      {"M.nchen host:host1?", MatcherCase::kRegexFilter, true, true},
      {"fail(ed|ure) -\\broot\\b", MatcherCase::kRegexFilter, true, true, 3},
  };
  const std::string& text = Generated();
  const std::vector<std::string_view> ranges = ThreeRanges(text);
  for (const MatcherCase& c : cases) {
    const QString pattern = QString::fromUtf8(c.text);
    std::unique_ptr<LineMatcher> matcher;
    std::vector<SearchHit> expected;
    if (c.kind == MatcherCase::kLiteral) {
      matcher = std::make_unique<LiteralMatcher>(pattern, c.utf8);
      // Without UTF-8 as text, the view shows the stored form.
      const QString shownText = c.utf8 ? pattern : QString::fromStdString(StoredForm(c.text));
      expected = PlainScan(ranges, [&](std::string_view line) {
        return ShownLine(line, c.utf8).contains(shownText, Qt::CaseInsensitive);
      });
    } else if (c.kind == MatcherCase::kRegex) {
      auto regex = std::make_unique<RegexMatcher>(pattern, c.utf8);
      ASSERT_TRUE(regex->Error().isEmpty()) << c.text;
      matcher = std::move(regex);
      const QRegularExpression expression(pattern, QRegularExpression::CaseInsensitiveOption);
      expected = PlainScan(ranges,
                           [&](std::string_view line) { return expression.match(ShownLine(line, c.utf8)).hasMatch(); });
    } else {
      const bool regex = c.kind == MatcherCase::kRegexFilter;
      LineFilter filter;
      ASSERT_TRUE(filter.SetText(pattern, regex).isEmpty()) << c.text;
      filter.SetMinimumSeverity(c.minimumSeverity);
      expected = PlainScan(ranges, [&](std::string_view line) {
        return filter.Keeps(ShownLine(line, c.utf8), ParseLogLine(line), c.utf8);
      });
      auto filterMatcher = std::make_unique<FilterMatcher>(pattern, regex, c.minimumSeverity, c.utf8);
      EXPECT_TRUE(filterMatcher->Problems().isEmpty());
      EXPECT_EQ(FindAll(ranges, FilterMatcher(filter, c.utf8)), expected) << c.text << " as a LineFilter";
      matcher = std::move(filterMatcher);
    }
    EXPECT_EQ(!expected.empty(), c.anyMatch) << c.text;
    EXPECT_EQ(FindAll(ranges, *matcher), expected) << c.text << " utf8 " << c.utf8;
    EXPECT_EQ(JobHits(ranges, *matcher, 7, 1000), expected) << c.text << " utf8 " << c.utf8;
  }
}

TEST(HistorySearch, RangesOfAnyShape) {
  const std::string line = "2024-03-05 10:00:00.000 10.0.0.1(514) <13>host01 sshd[1]: hit\r\n";
  const std::string other = "2024-03-05 10:00:00.000 10.0.0.1(514) <13>host01 cron[1]: miss\r\n";
  const std::string unended = "2024-03-05 10:00:00.000 10.0.0.1(514) <13>host01 sshd[1]: hit";
  const std::string many = other + line + other + other + line;
  const std::string lastUnended = other + unended;
  const std::string bare = "hit\nmiss\n\n\r\nhit\n";  // LF alone, empty lines
  const struct {
    const char* name;
    std::vector<std::string_view> ranges;
    std::vector<SearchHit> hits;
  } cases[] = {
      {"none", {}, {}},
      {"empty ranges", {"", "", ""}, {}},
      {"one line", {line}, {{0, 0}}},
      {"one line without its end", {unended}, {{0, 0}}},
      {"a last line without its end", {lastUnended}, {{0, other.size()}}},
      {"empty between", {"", line, "", other, line}, {{1, 0}, {4, 0}}},
      {"lines longer than a piece", {many}, {{0, other.size()}, {0, 3 * other.size() + line.size()}}},
      {"bare line ends", {bare}, {{0, 0}, {0, 12}}},
  };
  const LiteralMatcher matcher(QStringLiteral("hit"), true);
  for (const auto& c : cases) {
    for (const std::size_t pieceBytes : {std::size_t{1}, std::size_t{10}, SearchJob::kPieceBytes}) {
      EXPECT_EQ(JobHits(c.ranges, matcher, 3, pieceBytes), c.hits) << c.name << ", pieces of " << pieceBytes;
    }
  }
}

TEST(HistorySearch, UnorderedPiecesComeEachOnceAndCoverTheRanges) {
  const std::string& text = Generated();
  const std::vector<std::string_view> ranges = ThreeRanges(text);
  const LiteralMatcher matcher(QStringLiteral("error"), true);
  std::vector<SearchPiece> pieces;
  SearchJob job(
      ranges, matcher, [&](SearchPiece&& piece) { pieces.push_back(std::move(piece)); }, false, 8, 4096);
  job.Wait();
  EXPECT_TRUE(job.Finished());
  EXPECT_FALSE(job.Cancelled());
  EXPECT_EQ(job.BytesDone(), text.size());
  std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  std::vector<SearchHit> hits;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    ASSERT_EQ(pieces[k].index, k);
    for (const std::size_t offset : pieces[k].offsets) hits.push_back({pieces[k].range, offset});
  }
  EXPECT_GE(pieces.size(), text.size() / (4096 + 200));
  EXPECT_EQ(hits, FindAll(ranges, matcher, 1));
}

// Counts its pieces; the test decides when to cancel.
class CountingMatcher : public LineMatcher {
 public:
  void Scan(std::string_view, const std::function<void(std::size_t)>& found) const override {
    ++scans;
    found(0);
  }
  mutable std::atomic<int> scans{0};
};

TEST(HistorySearch, CancelEndsTheJobAfterThePiecesUnderWay) {
  const std::string text(1 << 20, '\n');  // a million empty lines: a piece each
  const CountingMatcher matcher;
  std::atomic<int> delivered{0};
  std::atomic<SearchJob*> self = nullptr;
  SearchJob job(
      {text}, matcher,
      [&](SearchPiece&&) {
        if (++delivered > 1) return;
        SearchJob* job = nullptr;
        while ((job = self.load()) == nullptr) std::this_thread::yield();
        job->Cancel();
      },
      false, 4, 1);
  self = &job;
  job.Wait();
  EXPECT_TRUE(job.Cancelled());
  EXPECT_TRUE(job.Finished());
  EXPECT_LE(delivered.load(), 1);
  // Each thread ends after at most the piece it had begun.
  EXPECT_LE(matcher.scans.load(), 4);
  EXPECT_LT(job.BytesDone(), job.BytesTotal());
}

TEST(HistorySearch, DestroyingARunningJobStopsAndJoinsIt) {
  const std::string text(1 << 20, '\n');
  const CountingMatcher matcher;
  std::atomic<int> delivered{0};
  {
    SearchJob job(
        {text}, matcher, [&](SearchPiece&&) { ++delivered; }, true, 4, 1);
  }
  EXPECT_LT(delivered.load(), 1 << 20);
}

TEST(HistorySearch, RegexErrorsAndRunawayPatterns) {
  const RegexMatcher bad(QStringLiteral("(unclosed"), true);
  EXPECT_EQ(bad.Error(), QRegularExpression(QStringLiteral("(unclosed")).errorString());
  const std::string& text = Generated();
  EXPECT_TRUE(FindAll({text}, bad).empty());

  // Exponential backtracking on the last generated line: the limit ends it,
  // and that line does not match; the others are still decided.
  const RegexMatcher runaway(QStringLiteral("(a+)+c$|seq=5999 "), true);
  ASSERT_TRUE(runaway.Error().isEmpty());
  const std::vector<SearchHit> hits = FindAll({text}, runaway);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NE(text.substr(hits[0].offset, 200).find("seq=5999 "), std::string::npos);
  EXPECT_EQ(runaway.LinesOverLimit(), 1u);

  // Bytes beyond ASCII that the server never writes: not UTF-8, the view
  // shows them as Latin-1, and so does the search.
  const std::string latin1 = "2024-03-05 10:00:00.000 10.0.0.1(514) <13>host01 app: M\xFCnchen \xFF\xFE\r\n";
  EXPECT_TRUE(ShownLine(latin1, true).contains(QStringLiteral("München")));
  for (const bool utf8 : {true, false}) {
    EXPECT_EQ(FindAll({latin1}, RegexMatcher(QStringLiteral("m.nchen \\x{FF}"), utf8)).size(), 1u) << utf8;
  }
}

TEST(HistorySearch, StoredFormAndTheRawSearch) {
  EXPECT_EQ(StoredForm("München"), "M<C3><BC>nchen");
  EXPECT_EQ(StoredForm("tab\there"), "tab<09>here");
  EXPECT_EQ(StoredForm(std::string(5000, 'a') + "ü").size(), 5008u);  // not cut like a payload
  EXPECT_TRUE(HasHighEscape("x <13>M<C3><BC>nchen"));
  EXPECT_FALSE(HasHighEscape("<13>x <09> <7F> <c3> <C3 <G3>"));

  // Every place of the needle in a text longer than the vector's width,
  // either case, and bytes that only look alike once bit 5 is set.
  for (std::size_t at = 0; at + 5 <= 50; ++at) {
    std::string text(50, 'x');
    text.replace(at, 5, "eRrOr");
    EXPECT_EQ(FindNoCase(text, "ERROR"), at) << at;
    EXPECT_EQ(FindNoCase(text, "error"), at) << at;
    EXPECT_EQ(FindNoCase(text.substr(0, at + 4), "error"), std::string_view::npos) << at;
  }
  EXPECT_EQ(FindNoCase(std::string(40, '`') + "@", "@"), 40u);
  EXPECT_EQ(FindNoCase("[x]{x}", "{x}"), 3u);
  EXPECT_EQ(FindNoCase("ab", "abc"), std::string_view::npos);
  EXPECT_EQ(FindNoCase("", ""), 0u);
}

}  // namespace
