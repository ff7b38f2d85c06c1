// Compressed days on real files: the listing that makes one day of a .gz and
// the plain file beside it, and the index over a day inflated into the cache
// folder: in order, with a damaged, cut, foreign or oversized .gz saying so
// and keeping what was readable.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "error_check.h"
#include "file_text.h"
#include "gzip_text.h"
#include "scoped_env.h"
#include "server/history/compressed_day.h"
#include "server/history/day_list.h"
#include "server/history/history_range.h"
#include "server/history/line_index.h"
#include "temp_dir.h"

using namespace server::history;

namespace {

namespace fs = std::filesystem;

// Checks how a day stored as .gz, as plain text or as both is listed and read, on real files in
// temporary folders. The fixture writes files under one day's names, lists the folder, opens the
// one day found and waits for a LineIndex over it; the tests then compare the index's lines with
// what TextsOf cuts from the bytes that went in. The damaged, cut and oversized cases look at two
// things together: the words in Error() and which lines are still there. The last test goes
// through HistoryRange instead, to see how a day that cannot be opened is reported.
constexpr std::chrono::year_month_day Date(int y, unsigned m, unsigned d) {
  return std::chrono::year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

// The number makes every line different, so a lost, repeated or swapped line shows in a
// comparison. Lines("late ", 2) gives two lines ending in "late 0" and "late 1", each closed by CR
// LF.
std::string Lines(const std::string& prefix, int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "2027-01-01 10:00:00.000 127.0.0.1(514) " + prefix + std::to_string(i) + "\r\n";
  return text;
}

// Counts up until Line() refuses a number, so it needs no line count and sees exactly what the
// index gives out.
std::vector<std::string> Texts(const LineIndex& index) {
  std::vector<std::string> texts;
  LineSpan span;
  for (std::uint64_t i = 0; index.Line(i, span); ++i) texts.emplace_back(index.Text(span));
  return texts;
}

// The texts of `bytes`' lines, as the index gives them.
std::vector<std::string> TextsOf(const std::string& bytes) {
  std::vector<std::string> texts;
  std::size_t from = 0;
  while (from < bytes.size()) {
    std::size_t end = bytes.find('\n', from);
    // A last line without '\n' ends where the bytes end; `from` then passes the size and the loop
    // stops.
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(from, end - from);
    // The '\r' goes only when a '\n' follows it: "a\r\n" gives "a", while a final "a\r" keeps its
    // '\r'.
    if (!line.empty() && line.back() == '\r' && end < bytes.size()) line.pop_back();
    texts.push_back(line);
    from = end + 1;
  }
  return texts;
}

// Both file names carry the same date, so whichever of them a test writes, the listing has to come
// out as one day.
class CompressedDayTest : public ::testing::Test {
 protected:
  std::string Gz() const { return dir_.file("log-2027-01-01.log.gz"); }
  std::string Plain() const { return dir_.file("log-2027-01-01.log"); }
  std::unique_ptr<LineIndex> Index(std::uint64_t limit = kInflatedMax) {
    const DayListing listing = ListDays(dir_.path().string());
    // An ASSERT cannot be used in a function that returns a value, so the size is tested again
    // before days[0] is touched; the callers assert on the null.
    EXPECT_EQ(listing.days.size(), 1u);
    if (listing.days.size() != 1) return nullptr;
    CompressedDay day;
    EXPECT_TRUE(Succeeded(OpenCompressedDay(listing.days[0], day)));
    // The limit has to be set before the day is moved into the index. With min a test can lower
    // the bound but not raise it.
    day.limit = std::min(day.limit, limit);
    auto index = std::make_unique<LineIndex>(std::move(day));
    // The tests read lines, error and work counts straight away, so the indexing has to be over
    // first.
    index->Wait();
    return index;
  }

  TempDir dir_;
  TempDir cache_;
  // Declared after cache_, whose path it uses, and so destroyed before that folder. It keeps the
  // inflated data out of the user's own cache.
  ScopedEnv cacheHome_{"XDG_CACHE_HOME", cache_.file("cache")};
};

TEST(ListDays, ACompressedDayAndItsLateLinesAreOneDay) {
  TempDir dir;
  WriteFile(dir.file("log-2027-01-01.log.gz"), Gzip("a\r\n"));
  WriteFile(dir.file("log-2027-01-01.log"), "late\r\n");
  WriteFile(dir.file("log-2027-01-02.log.gz"), Gzip("b\r\n"));
  WriteFile(dir.file("log-2027-01-03.log"), "c\r\n");
  // Neither name is a day: the first goes on after ".gz", and the second has the right shape but
  // February has no 30th.
  WriteFile(dir.file("log-2027-01-04.log.gz.part"), "");
  WriteFile(dir.file("log-2027-02-30.log.gz"), "");
  // A link with a day's name is no day, nor a FIFO, whatever the suffix.
  fs::create_symlink(dir.file("log-2027-01-02.log.gz"), dir.file("log-2027-01-05.log.gz"));
  fs::create_symlink(dir.file("log-2027-01-03.log"), dir.file("log-2027-01-02.log"));
  // Opening a FIFO to read blocks until a writer comes, so a listing that took it for a day could
  // hang whoever opens that day.
  ASSERT_EQ(mkfifo(dir.file("log-2027-01-06.log.gz").c_str(), 0600), 0);

  const DayListing listing = ListDays(dir.path().string());
  ASSERT_EQ(listing.days.size(), 3u);
  EXPECT_EQ(listing.days[0].date, Date(2027, 1, 3));
  EXPECT_EQ(listing.days[0].compressed, "");
  EXPECT_EQ(listing.days[1].date, Date(2027, 1, 2));
  // The link that bears the plain file's name is left out, while the real .gz beside it still
  // makes the day.
  EXPECT_EQ(listing.days[1].path, "");
  EXPECT_EQ(listing.days[1].compressed, dir.file("log-2027-01-02.log.gz"));
  EXPECT_EQ(listing.days[2].date, Date(2027, 1, 1));
  EXPECT_EQ(listing.days[2].path, dir.file("log-2027-01-01.log"));
  EXPECT_EQ(listing.days[2].compressed, dir.file("log-2027-01-01.log.gz"));
  // The size is the .gz as it lies on disk, not inflated, plus the 6 bytes of "late\r\n".
  EXPECT_EQ(listing.days[2].size, fs::file_size(dir.file("log-2027-01-01.log.gz")) + 6);
}

TEST_F(CompressedDayTest, TheGzipThenThePlainFileAreOneDayInOrder) {
  // Two members one after the other, as `cat a.gz b.gz` makes them; the first
  // is larger than a block of the inflater.
  const std::string first = Lines("first ", 40000);
  const std::string second = Lines("second ", 3);
  WriteFile(Gz(), Gzip(first) + Gzip(second));
  // The last line has no line end, and it still has to count as a line.
  WriteFile(Plain(), Lines("late ", 2) + "no end yet");
  const std::unique_ptr<LineIndex> index = Index();
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->Error(), "");
  EXPECT_EQ(Texts(*index), TextsOf(first + second + Lines("late ", 2) + "no end yet"));
  EXPECT_EQ(index->WorkDone(), index->WorkTotal());

  // Inflated into a private cache folder, into a file without a name.
  struct stat st {};
  ASSERT_EQ(stat(cache_.file("cache/veltrad").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Empty although the index is still open: the inflated data has no entry in the folder, so
  // nothing is left behind to delete.
  EXPECT_TRUE(fs::is_empty(cache_.file("cache/veltrad")));
  // Refresh leaves it as it is.
  EXPECT_EQ(index->Refresh().change, FileChange::Same);
  // The last 3 are the two late lines and the unfinished one.
  EXPECT_EQ(index->LineCount(), 40000u + 3 + 3);
}

TEST_F(CompressedDayTest, ABadGzipSaysSoAndKeepsWhatWasReadable) {
  const std::string lines = Lines("line ", 20000);
  const std::string whole = Gzip(lines);
  std::string flipped = whole;
  // Inverts 64 bytes in the middle, which leaves the gzip header whole: the file is recognised as
  // gzip and fails later, in its data.
  for (std::size_t i = flipped.size() / 2; i < flipped.size() / 2 + 64; ++i)
    flipped[i] = static_cast<char>(~flipped[i]);
  // `words` must follow the .gz path in the error. A false flag means that the point is not
  // checked, not that lines must be missing: cut in its trailer, a file may still give every line.
  const struct Case {
    const char* name;
    std::string gz;
    const char* words;
    bool prefixKept;  // the lines shown are the first of `lines`, whole
    bool allKept;     // ... and all of them
  } cases[] = {
      {"cut short", whole.substr(0, whole.size() / 2), " ends early (cut short); the lines before are shown", true,
       false},
      {"cut in its trailer", whole.substr(0, whole.size() - 3), " ends early (cut short); the lines before are shown",
       true, false},
      {"bytes after its end", whole + std::string(6, '\0') + "junk", " ends with bytes that are not gzip", true, true},
      {"damaged", flipped, " is damaged (", false, false},
      {"not gzip", lines, " is not a gzip file", false, false},
      {"empty", "", " is not a gzip file", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Gz(), c.gz);
    WriteFile(Plain(), Lines("late ", 2));
    const std::unique_ptr<LineIndex> index = Index();
    ASSERT_NE(index, nullptr);
    EXPECT_NE(index->Error().find(Gz() + c.words), std::string::npos) << index->Error();
    std::vector<std::string> texts = Texts(*index);
    // The plain file's lines follow whatever came before, never joined to a cut line.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()), TextsOf(Lines("late ", 2)));
    // Takes the plain file's two lines off, so that what is left came from the .gz.
    texts.resize(texts.size() - 2);
    if (c.allKept) {
      EXPECT_EQ(texts, TextsOf(lines));
    }
    if (c.prefixKept) {
      // An empty list would pass the prefix comparison below, so at least one line is asked for.
      EXPECT_GT(texts.size(), 0u);
      const std::vector<std::string> all = TextsOf(lines);
      EXPECT_EQ(texts, std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(texts.size())));
    }
    // string_view compares the characters; comparing the two pointers would not.
    if (std::string_view(c.words) == " is not a gzip file") {
      EXPECT_TRUE(texts.empty());
    }
  }
}

TEST_F(CompressedDayTest, AGzipThatInflatesBeyondTheBoundStops) {
  // These lines come to 498890 bytes, nearly five times the bound of 100000 given below.
  const std::string lines = Lines("line ", 10000);
  WriteFile(Gz(), Gzip(lines));
  const std::unique_ptr<LineIndex> index = Index(100000);
  ASSERT_NE(index, nullptr);
  EXPECT_NE(index->Error().find(" inflates to more than "), std::string::npos) << index->Error();
  EXPECT_LE(index->size(), 100000u);
  const std::vector<std::string> texts = Texts(*index);
  const std::vector<std::string> all = TextsOf(lines);
  // Fewer lines than went in, and it also keeps the iterator below within `all`. The comparison
  // then shows that no half line was left at the bound.
  ASSERT_LT(texts.size(), all.size());
  EXPECT_EQ(texts, std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(texts.size())));
}

TEST_F(CompressedDayTest, ACacheFolderThatCannotBeUsedIsNamedAndTheDayLeftOut) {
  WriteFile(Gz(), Gzip(Lines("line ", 3)));
  // A plain file stands where the cache folder should be, so no folder can be made beneath it.
  WriteFile(cache_.file("cache"), "a file, not a folder");
  HistoryRange range;
  range.Open(ListDays(dir_.path().string()).days, Date(2027, 1, 1), Date(2027, 1, 1));
  EXPECT_EQ(range.DayCount(), 0u);
  ASSERT_EQ(range.Problems().size(), 1u);
  // rfind with position 0 tests that the words begin with the .gz path.
  EXPECT_EQ(range.Problems()[0].rfind(Gz() + " cannot be inflated: ", 0), 0u) << range.Problems()[0];
  EXPECT_NE(range.Problems()[0].find(cache_.file("cache")), std::string::npos) << range.Problems()[0];
}

}  // namespace
