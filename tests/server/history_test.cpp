// The history's reading core on real files: the days of a log folder, the
// open that takes only the server's own file, the line index and its
// refreshes (appended, cut short, replaced, a sparse file past 4 GiB), and
// several days as one sequence with the search by time.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error_check.h"
#include "fifo_release.h"
#include "file_text.h"
#include "planted.h"
#include "server/history/day_file.h"
#include "server/history/day_list.h"
#include "server/history/history_range.h"
#include "server/history/line_ends.h"
#include "server/history/line_index.h"
#include "temp_dir.h"

using namespace server::history;

namespace {

namespace fs = std::filesystem;
using std::chrono::year_month_day;

constexpr year_month_day Date(int y, unsigned m, unsigned d) {
  return year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

// A stored line of `time` ("YYYY-MM-DD hh:mm:ss.mmm") saying `text`.
std::string StoredLine(const std::string& time, const std::string& text) {
  return time + " 127.0.0.1(514) " + text + "\r\n";
}

void AppendFile(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  ASSERT_EQ(std::fclose(file), 0);
}

// Every line's text, as the index gives it.
std::vector<std::string> Texts(const LineIndex& index) {
  std::vector<std::string> texts;
  LineSpan span;
  for (std::uint64_t i = 0; index.Line(i, span); ++i) texts.emplace_back(index.Text(span));
  return texts;
}

std::unique_ptr<LineIndex> IndexOf(const std::string& path) {
  DayFile file;
  platform::Error err = file.Open(path);
  EXPECT_TRUE(Succeeded(err));
  if (!err.ok()) return nullptr;
  auto index = std::make_unique<LineIndex>(std::move(file));
  index->Wait();
  return index;
}

TEST(DayOfFileName, TakesOnlyADayThatExists) {
  struct Case {
    const char* name;
    bool day;
  };
  const Case cases[] = {
      {"log-2026-12-15.log", true},  {"log-2024-02-29.log", true},
      {"log-0987-01-05.log", true},  {"log-2026-02-29.log", false},
      {"log-2026-02-30.log", false}, {"log-2026-13-01.log", false},
      {"log-2026-00-10.log", false}, {"log-2026-12-00.log", false},
      {"log-2026-12-15.txt", false}, {"log-2026-12-15.log~", false},
      {"log-2026-1-15.log", false},  {"log-2026_12_15.log", false},
      {"log-20a6-12-15.log", false}, {"xlog-2026-12-15.log", false},
      {"log-2026-12-15", false},     {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(DayOfFileName(c.name).has_value(), c.day) << c.name;
  EXPECT_EQ(*DayOfFileName("log-2024-02-29.log"), Date(2024, 2, 29));
}

TEST(ListDays, RegularDayFilesNewestFirstWithTheirSizes) {
  TempDir dir;
  WriteFile(dir.file("log-2026-12-14.log"), "ab\r\n");
  WriteFile(dir.file("log-2026-12-15.log"), "");
  WriteFile(dir.file("log-2025-01-01.log"), "abcdef\r\n");
  WriteFile(dir.file("log-2026-02-30.log"), "no such day\r\n");
  WriteFile(dir.file("veltrad.ini"), "");
  fs::create_directory(dir.file("log-2026-12-01.log"));
  fs::create_symlink(dir.file("log-2026-12-14.log"), dir.file("log-2026-12-16.log"));
  ASSERT_EQ(mkfifo(dir.file("log-2026-12-17.log").c_str(), 0600), 0);

  const DayListing listing = ListDays(dir.path().string());
  EXPECT_EQ(listing.error, "");
  ASSERT_EQ(listing.days.size(), 3u);
  EXPECT_EQ(listing.days[0].date, Date(2026, 12, 15));
  EXPECT_EQ(listing.days[0].size, 0u);
  EXPECT_EQ(listing.days[1].date, Date(2026, 12, 14));
  EXPECT_EQ(listing.days[1].path, dir.file("log-2026-12-14.log"));
  EXPECT_EQ(listing.days[1].size, 4u);
  EXPECT_EQ(listing.days[2].date, Date(2025, 1, 1));
  EXPECT_EQ(listing.days[2].size, 8u);
}

TEST(ListDays, AFolderThatCannotBeListedIsSaidInWords) {
  TempDir dir;
  const DayListing missing = ListDays(dir.file("gone"));
  EXPECT_TRUE(missing.days.empty());
  EXPECT_EQ(missing.error, "the log folder " + dir.file("gone") + " does not exist");

  WriteFile(dir.file("file"), "");
  EXPECT_EQ(ListDays(dir.file("file")).error, "the log folder " + dir.file("file") + " is not a folder");
  EXPECT_EQ(ListDays(dir.file("file") + "/x").error,
            "cannot read the log folder " + dir.file("file") + "/x: " + platform::ErrorText(ENOTDIR));

  if (geteuid() != 0) {  // root reads any folder
    fs::create_directory(dir.file("closed"));
    fs::permissions(dir.file("closed"), fs::perms::none);
    const DayListing closed = ListDays(dir.file("closed"));
    EXPECT_EQ(closed.error.rfind("cannot read the log folder " + dir.file("closed") + ": ", 0), 0u) << closed.error;
    fs::permissions(dir.file("closed"), fs::perms::owner_all);
  }
}

TEST(DayFile, OpensOnlyARegularFileOfItsOwnUserAndNeverWaits) {
  struct Case {
    Planted kind;
    const char* words;  // after the path
  };
  const Case cases[] = {
      {Planted::SymbolicLink, " is a symbolic link; not opened"},
      {Planted::Fifo, " is a FIFO, not a regular file"},
      {Planted::Folder, " is a folder"},
      {Planted::OtherUsersFile, " belongs to another user; not opened"},
  };
  TempDir dir;
  const std::string path = dir.file("log-2026-12-15.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(NameOf(c.kind));
    if (!Plant(c.kind, path)) {
      std::printf("no other user to be had (not root): %s not tried\n", NameOf(c.kind));
      continue;
    }
    platform::Error err;
    DayFile file;
    ASSERT_TRUE(ReturnsWithoutAWriter(path, [&] { err = file.Open(path); }));
    EXPECT_FALSE(err.ok());
    EXPECT_FALSE(file.open());
    EXPECT_EQ(OpenFailureText(err), path + c.words);
    EXPECT_TRUE(Untouched(c.kind, path));
    Unplant(c.kind, path);
  }
}

TEST(LineEnds, EveryEndComesBackAcrossBlocksAndPast4GiB) {
  LineEnds ends;
  std::vector<std::uint64_t> put;
  std::uint64_t end = 0;
  // Two full blocks and some of a third of short lines, then lines that
  // each close a block early: 3 GiB, then 5 GiB long.
  for (std::uint64_t i = 0; i < 2 * LineEnds::kBlockLines + 100; ++i) put.push_back(end += 160);
  put.push_back(end += 3ULL << 30);
  put.push_back(end += 5ULL << 30);
  put.push_back(end += (1ULL << 32) - 1);  // the largest distance from that base a block holds
  put.push_back(end += 1);                 // one more: a new block
  put.push_back(end += 2);
  for (std::uint64_t e : put) ends.Append(e);

  ASSERT_EQ(ends.Count(), put.size());
  for (std::size_t i = 0; i < put.size(); ++i) ASSERT_EQ(ends.At(i), put[i]) << i;
  EXPECT_EQ(ends.Last(), put.back());
  // 3 blocks of short lines; the 3 GiB line fits the third; 5 GiB opens one,
  // which takes the largest distance; one byte more opens the last.
  EXPECT_EQ(ends.BlockCount(), 5u);
  ends.Clear();
  EXPECT_EQ(ends.Count(), 0u);
  EXPECT_EQ(ends.Last(), 0u);
}

TEST(LineEnds, TakesAboutFourBytesALine) {
  LineEnds ends;
  const std::uint64_t lines = 10 * LineEnds::kBlockLines;
  for (std::uint64_t i = 1; i <= lines; ++i) ends.Append(i * 160);
  EXPECT_LE(static_cast<double>(ends.MemoryBytes()) / static_cast<double>(lines), 4.01);
}

TEST(ScanBlock, FindsTheSameEndsAndCountsHoweverTheBytesAreCut) {
  // Printable runs longer and shorter than a word, controls, bytes of UTF-8
  // as the server never stores them, NULs, CR alone and CR LF.
  const std::string bytes = std::string("2026-12-15 10:00:00.000 x\r\n") + "\t\x01" + "abc\n" + std::string(19, '\0') +
                            "\n\n" + "Gr\xC3\xBC\xC3\x9F" + "e\r\n" + "\x7F" + "tail without end\r";
  const std::vector<std::uint64_t> wanted = {27, 33, 53, 54, 63};
  for (std::size_t piece = 1; piece <= bytes.size(); ++piece) {
    std::vector<std::uint64_t> ends;
    ScanCounts counts;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      ScanBlock(std::string_view(bytes).substr(at, piece), 1000 + at, ends, counts);
    }
    std::vector<std::uint64_t> found;
    for (std::uint64_t e : ends) found.push_back(e - 1000);
    ASSERT_EQ(found, wanted) << "pieces of " << piece;
    EXPECT_EQ(counts.nonText, 2u + 19u + 4u) << piece;  // tab, 0x01, NULs, four UTF-8 bytes
    EXPECT_EQ(counts.nonTextOpen, 1u) << piece;         // 0x7F in the open line
  }
}

TEST(LineIndex, LinesTheirTextsAnIncompleteLastLineAndNonTextBytes) {
  TempDir dir;
  const std::string path = dir.file("log-2026-12-15.log");
  WriteFile(path, StoredLine("2026-12-15 10:00:00.000", "first") + "\r\n" + "bare LF\n" +
                      std::string("with \0 NUL\r\n", 12) + "last, still being written");
  const auto index = IndexOf(path);
  ASSERT_TRUE(index);
  EXPECT_EQ(Texts(*index), (std::vector<std::string>{"2026-12-15 10:00:00.000 127.0.0.1(514) first", "", "bare LF",
                                                     std::string("with \0 NUL", 10), "last, still being written"}));
  EXPECT_EQ(index->LineCount(), 5u);
  LineSpan last;
  ASSERT_TRUE(index->Line(4, last));
  EXPECT_FALSE(last.complete);
  EXPECT_EQ(last.offset + last.size, index->size());
  LineSpan first;
  ASSERT_TRUE(index->Line(0, first));
  EXPECT_TRUE(first.complete);
  EXPECT_FALSE(index->Line(5, first));
  EXPECT_EQ(index->NonTextBytes(), 1u);
  EXPECT_EQ(index->BytesIndexed(), index->size());
  EXPECT_EQ(index->Error(), "");
}

TEST(LineIndex, EmptyFileHasNoLines) {
  TempDir dir;
  WriteFile(dir.file("log-2026-12-15.log"), "");
  const auto index = IndexOf(dir.file("log-2026-12-15.log"));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->LineCount(), 0u);
  LineSpan span;
  EXPECT_FALSE(index->Line(0, span));
}

class LineIndexRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(path_, StoredLine("2026-12-15 10:00:00.000", "one") + StoredLine("2026-12-15 10:00:01.000", "two") +
                         "2026-12-15 10:00:02.000 127.0.0.1(514) thr");
    index_ = IndexOf(path_);
    ASSERT_TRUE(index_);
    ASSERT_EQ(index_->LineCount(), 3u);
  }

  RefreshResult Refresh() {
    RefreshResult result = index_->Refresh();
    index_->Wait();
    return result;
  }

  TempDir dir_;
  std::string path_ = dir_.file("log-2026-12-15.log");
  std::unique_ptr<LineIndex> index_;
};

TEST_F(LineIndexRefresh, AppendedLinesCompleteTheLastOne) {
  EXPECT_EQ(Refresh().change, FileChange::Same);
  AppendFile(path_, "ee\r\n" + StoredLine("2026-12-15 10:00:03.000", "four"));
  const RefreshResult result = Refresh();
  EXPECT_EQ(result.change, FileChange::Grown);
  EXPECT_EQ(result.words, "");
  const std::vector<std::string> texts = Texts(*index_);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[2], "2026-12-15 10:00:02.000 127.0.0.1(514) three");
  EXPECT_EQ(texts[3], "2026-12-15 10:00:03.000 127.0.0.1(514) four");
  LineSpan last;
  ASSERT_TRUE(index_->Line(3, last));
  EXPECT_TRUE(last.complete);
}

TEST_F(LineIndexRefresh, ACutFileIsSaidAndIndexedAgain) {
  ASSERT_EQ(truncate(path_.c_str(), 10), 0);
  const RefreshResult result = Refresh();
  EXPECT_EQ(result.change, FileChange::CutShort);
  EXPECT_EQ(result.words, path_ + " was cut short; indexed again from the start");
  EXPECT_EQ(Texts(*index_), (std::vector<std::string>{"2026-12-15"}));
  // Cut to nothing, then written anew.
  ASSERT_EQ(truncate(path_.c_str(), 0), 0);
  EXPECT_EQ(Refresh().change, FileChange::CutShort);
  EXPECT_EQ(index_->LineCount(), 0u);
  AppendFile(path_, "new\r\n");
  EXPECT_EQ(Refresh().change, FileChange::Grown);
  EXPECT_EQ(Texts(*index_), (std::vector<std::string>{"new"}));
}

// The lines of a file cut short under the view are still read before the
// next Refresh: the pages past the new end read as zeros instead of ending
// the program, and the Refresh then says what happened.
TEST_F(LineIndexRefresh, LinesOfAFileCutUnderTheViewReadAsZerosUntilTheRefresh) {
  // Large enough that its last lines lie pages past the cut.
  std::string text;
  for (int k = 0; k < 2000; ++k) text += StoredLine("2026-12-15 10:00:00.000", "line " + std::to_string(k));
  WriteFile(dir_.file("new"), text);
  ASSERT_EQ(std::rename(dir_.file("new").c_str(), path_.c_str()), 0);
  ASSERT_EQ(Refresh().change, FileChange::Replaced);
  ASSERT_EQ(index_->LineCount(), 2000u);
  ASSERT_EQ(truncate(path_.c_str(), 100), 0);
  LineSpan last;
  ASSERT_TRUE(index_->Line(1999, last));
  EXPECT_EQ(index_->Text(last), std::string(last.TextSize(index_->file().data()), '\0'));
  const RefreshResult result = Refresh();
  EXPECT_EQ(result.change, FileChange::CutShort);
  EXPECT_EQ(index_->LineCount(), 3u);  // two lines and the start of a third
}

// Cut and written again between two looks, the file may be longer than it
// was: the last line end known is no line end now, so it is indexed again.
TEST_F(LineIndexRefresh, AFileWrittenAnewLongerIsIndexedAgain) {
  WriteFile(path_, "rewritten, and longer than the three lines it had before were\r\nsecond\r\n");
  const RefreshResult result = Refresh();
  EXPECT_EQ(result.change, FileChange::CutShort);
  EXPECT_EQ(Texts(*index_),
            (std::vector<std::string>{"rewritten, and longer than the three lines it had before were", "second"}));
}

TEST_F(LineIndexRefresh, AFileRenamedOverItIsTakenAndIndexedFromTheStart) {
  WriteFile(dir_.file("new"), "other\r\nlonger than the first file was, and one line more\r\nx\r\n");
  ASSERT_EQ(std::rename(dir_.file("new").c_str(), path_.c_str()), 0);
  const RefreshResult result = Refresh();
  EXPECT_EQ(result.change, FileChange::Replaced);
  EXPECT_EQ(result.words, path_ + " was replaced by another file; indexed again from the start");
  EXPECT_EQ(Texts(*index_).front(), "other");
  EXPECT_EQ(index_->LineCount(), 3u);
}

TEST_F(LineIndexRefresh, ANameThatGoesOrIsTakenByALinkKeepsWhatWasRead) {
  const std::vector<std::string> before = Texts(*index_);
  ASSERT_EQ(std::rename(path_.c_str(), dir_.file("moved").c_str()), 0);
  RefreshResult result = Refresh();
  EXPECT_EQ(result.change, FileChange::Unreadable);
  EXPECT_EQ(result.words, "open " + path_ + ": " + platform::ErrorText(ENOENT) + "; the lines read before are kept");
  EXPECT_EQ(Texts(*index_), before);

  fs::create_symlink(dir_.file("moved"), path_);
  result = Refresh();
  EXPECT_EQ(result.change, FileChange::Unreadable);
  EXPECT_EQ(result.words, path_ + " is a symbolic link; not opened; the lines read before are kept");
  EXPECT_EQ(Texts(*index_), before);
}

// A Refresh stops the worker wherever it is and lets a new one go on from
// the last line end: however often that happens, each line and each non-text
// byte is counted once.
TEST(LineIndex, RefreshesWhileIndexingCountEveryLineOnce) {
  TempDir dir;
  const std::string path = dir.file("log-2026-12-15.log");
  std::string text;
  const int lines = 200000;  // about 12 MiB: several blocks of reading
  for (int k = 0; k < lines; ++k) {
    text += StoredLine("2026-12-15 10:00:00.000", k % 1000 == 0 ? "bad \x01 byte" : "line " + std::to_string(k));
  }
  WriteFile(path, text);
  DayFile file;
  ASSERT_TRUE(Succeeded(file.Open(path)));
  LineIndex index(std::move(file));
  for (int k = 0; k < 20; ++k) EXPECT_EQ(index.Refresh().change, FileChange::Same);
  index.Wait();
  EXPECT_EQ(index.LineCount(), static_cast<std::uint64_t>(lines));
  EXPECT_EQ(index.NonTextBytes(), static_cast<std::uint64_t>(lines / 1000));
  LineSpan span;
  ASSERT_TRUE(index.Line(lines - 1, span));
  EXPECT_EQ(span.offset + span.size, text.size());
}

// A file larger than 4 GiB, made sparse: a line at the start, a hole of
// 4.5 GiB (zeros: no line end, all non-text), then lines at the end. The
// hole is stepped over, not read.
TEST(LineIndex, ASparseFilePast4GiBKeepsEveryOffset) {
  TempDir dir;
  const std::string path = dir.file("log-2026-12-15.log");
  const std::string head = "first\r\n";
  const std::uint64_t hole = (9ULL << 30) / 2;
  const std::string tail = "x\r\n" + StoredLine("2026-12-15 23:59:59.999", "past 4 GiB") + "end";
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size() + hole)),
              static_cast<ssize_t>(tail.size()));
    ASSERT_EQ(::close(fd), 0);
  }
  const auto index = IndexOf(path);
  ASSERT_TRUE(index);
  ASSERT_EQ(index->LineCount(), 4u);
  EXPECT_EQ(index->NonTextBytes(), hole);
  LineSpan span;
  ASSERT_TRUE(index->Line(1, span));
  EXPECT_EQ(span.offset, head.size());
  EXPECT_EQ(span.size, hole + 3);
  ASSERT_TRUE(index->Line(2, span));
  EXPECT_EQ(span.offset, head.size() + hole + 3);
  EXPECT_GT(span.offset, 1ULL << 32);
  EXPECT_EQ(index->Text(span), "2026-12-15 23:59:59.999 127.0.0.1(514) past 4 GiB");
  ASSERT_TRUE(index->Line(3, span));
  EXPECT_FALSE(span.complete);
  EXPECT_EQ(index->Text(span), "end");
}

class HistoryRangeTest : public ::testing::Test {
 protected:
  // Three days of lines every ten minutes from 22:00 on, and a day with
  // nothing in it.
  void SetUp() override {
    for (int d = 13; d <= 15; ++d) {
      std::string text;
      for (int k = 0; k < 12; ++k) {
        char time[32];
        std::snprintf(time, sizeof time, "2026-12-%02d %02d:%02d:00.000", d, 22 + k / 6, (k % 6) * 10);
        text += StoredLine(time, "day " + std::to_string(d) + " line " + std::to_string(k));
      }
      WriteFile(dir_.file("log-2026-12-" + std::to_string(d) + ".log"), text);
    }
    WriteFile(dir_.file("log-2026-12-12.log"), "");
  }

  std::string TextOf(std::uint64_t i) const {
    RangeLine line;
    if (!range_.Line(i, line)) return "(none)";
    return std::string(line.bytes.substr(line.bytes.find(") ") + 2));
  }

  TempDir dir_;
  HistoryRange range_;
};

TEST_F(HistoryRangeTest, DaysFromToAreOneSequenceOldestFirst) {
  range_.Open(ListDays(dir_.path().string()).days, Date(2026, 12, 12), Date(2026, 12, 14));
  range_.Wait();
  ASSERT_EQ(range_.DayCount(), 3u);
  EXPECT_EQ(range_.DateOf(0), Date(2026, 12, 12));
  EXPECT_EQ(range_.LineCount(), 24u);
  EXPECT_EQ(TextOf(0), "day 13 line 0");
  EXPECT_EQ(TextOf(11), "day 13 line 11");
  EXPECT_EQ(TextOf(12), "day 14 line 0");
  EXPECT_EQ(TextOf(23), "day 14 line 11");
  EXPECT_EQ(TextOf(24), "(none)");
  RangeLine line;
  ASSERT_TRUE(range_.Line(12, line));
  EXPECT_EQ(line.day, 2u);
  EXPECT_EQ(line.span.offset, 0u);
}

TEST_F(HistoryRangeTest, LineAtFindsTheFirstLineAtOrAfterATime) {
  range_.Open(ListDays(dir_.path().string()).days, Date(2026, 12, 1), Date(2026, 12, 31));
  range_.Wait();
  ASSERT_EQ(range_.LineCount(), 36u);
  struct Case {
    LocalTime time;
    std::uint64_t line;
  };
  const Case cases[] = {
      {{2026, 12, 1, 0, 0, 0, 0}, 0},      // before every line
      {{2026, 12, 13, 22, 0, 0, 0}, 0},    // the first line's own time
      {{2026, 12, 13, 22, 0, 0, 1}, 1},    // a millisecond later
      {{2026, 12, 13, 23, 59, 0, 0}, 12},  // between the days
      {{2026, 12, 14, 23, 30, 0, 0}, 21},  // exactly a line
      {{2026, 12, 15, 23, 50, 0, 0}, 35},  // the last line
      {{2026, 12, 15, 23, 50, 0, 1}, 36},  // after every line
      {{2027, 1, 1, 0, 0, 0, 0}, 36},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(range_.LineAt(c.time), c.line) << TimeStampText(c.time);
  }
}

TEST_F(HistoryRangeTest, LinesOutOfOrderStillEndTheSearchNearTheTime) {
  // A clock set back for a moment, and lines without a stamp.
  AppendFile(dir_.file("log-2026-12-15.log"), StoredLine("2026-12-15 21:00:00.000", "set back") + "no stamp\r\n" +
                                                  StoredLine("2026-12-15 23:55:00.000", "late"));
  range_.Open(ListDays(dir_.path().string()).days, Date(2026, 12, 15), Date(2026, 12, 15));
  range_.Wait();
  ASSERT_EQ(range_.LineCount(), 15u);
  EXPECT_EQ(TextOf(range_.LineAt({2026, 12, 15, 23, 52, 0, 0})), "late");
  EXPECT_EQ(TextOf(range_.LineAt({2026, 12, 15, 22, 5, 0, 0})), "day 15 line 1");
  EXPECT_EQ(TextOf(range_.LineAt({2026, 12, 15, 23, 0, 0, 0})), "day 15 line 6");
}

TEST_F(HistoryRangeTest, ADayThatCannotBeOpenedIsLeftOutAndNamed) {
  std::vector<DayEntry> days = ListDays(dir_.path().string()).days;
  ASSERT_EQ(std::remove(dir_.file("log-2026-12-14.log").c_str()), 0);
  range_.Open(days, Date(2026, 12, 13), Date(2026, 12, 15));
  range_.Wait();
  EXPECT_EQ(range_.DayCount(), 2u);
  EXPECT_EQ(range_.LineCount(), 24u);
  ASSERT_EQ(range_.Problems().size(), 1u);
  EXPECT_EQ(range_.Problems()[0], "open " + dir_.file("log-2026-12-14.log") + ": " + platform::ErrorText(ENOENT));
  EXPECT_EQ(TextOf(12), "day 15 line 0");
}

TEST_F(HistoryRangeTest, RefreshFollowsTheNewestDay) {
  range_.Open(ListDays(dir_.path().string()).days, Date(2026, 12, 14), Date(2026, 12, 15));
  range_.Wait();
  AppendFile(dir_.file("log-2026-12-15.log"), StoredLine("2026-12-15 23:59:00.000", "new"));
  EXPECT_TRUE(range_.Refresh().empty());
  range_.Wait();
  EXPECT_EQ(range_.LineCount(), 25u);
  EXPECT_EQ(TextOf(24), "new");
  ASSERT_EQ(truncate(dir_.file("log-2026-12-14.log").c_str(), 0), 0);
  const std::vector<std::string> words = range_.Refresh();
  range_.Wait();
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0], dir_.file("log-2026-12-14.log") + " was cut short; indexed again from the start");
  EXPECT_EQ(range_.LineCount(), 13u);
  EXPECT_EQ(TextOf(0), "day 15 line 0");
}

}  // namespace
