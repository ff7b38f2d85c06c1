// Exporting log lines into a file: each form's exact bytes, and that the
// target is the whole export or as it was, whatever stops the export.
#include "server/history/export.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "file_text.h"
#include "mount_namespace.h"
#include "planted.h"
#include "temp_dir.h"

using namespace server;
namespace fs = std::filesystem;

namespace {

// Lines as the receiver stores them: RFC 3164, RFC 5424 with structured
// data, no PRI, Japanese UTF-8 (escaped), a comma, quotes, and messages a
// spreadsheet would run as formulas.
const std::vector<std::string> kFixture = {
    "2024-03-05 14:07:09.042 192.0.2.7(514) <134>Mar  5 14:07:09 router sshd[42]: Accepted password for admin\r\n",
    "2024-03-05 14:07:10.001 2001:db8::1(6514) <165>1 2024-03-05T14:07:10.000Z web01 app 1234 ID47 "
    "[exampleSDID@32473 iut=\"3\" eventSource=\"App\"] An application event\r\n",
    "2024-03-05 14:07:11.500 192.0.2.9(514) plain text without priority\r\n",
    "2024-03-05 14:07:12.000 192.0.2.7(514) <14>Mar  5 14:07:12 nas backup: "
    "<E3><83><AD><E3><82><B0> done<09>ok\r\n",
    "2024-03-05 14:07:13.000 192.0.2.7(514) <11>Mar  5 14:07:13 nas backup: disk 1, disk 2\r\n",
    "2024-03-05 14:07:14.000 192.0.2.7(514) <12>Mar  5 14:07:14 nas backup: say \"hi\"\r\n",
    "2024-03-05 14:07:15.000 192.0.2.7(514) <13>Mar  5 14:07:15 nas backup: =cmd|' /C calc'!A0\r\n",
    "2024-03-05 14:07:16.000 192.0.2.7(514) <13>Mar  5 14:07:16 nas backup: @SUM(1,2)\r\n",
};

// Adds no separator of its own: the result has just the line ends the lines bring. That makes it
// the exact expected file for StoredLines, and a line that lacks its CR LF stays without one.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line;
  return all;
}

// One export form and the whole file it must give for kFixture, compared byte for byte, line ends
// included.
struct FormCase {
  const char* name;
  ExportFormat format;
  std::string expected;
};

// googletest finds this overload by the argument's type and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

// StoredLines keeps the bytes. Text ends lines with LF and turns <E3><83><AD> back into its
// character, but leaves the control byte <09> escaped. Csv splits the fields: PRI 134 is 16 * 8 +
// 6, so local0 and info; 165 is 20 * 8 + 5, so local4 and notice. A field with a comma or quote is
// quoted and its quotes doubled; a message starting with = or @ gets an apostrophe first, so
// @SUM(1,2) gets both. The table must stay below kFixture, since Joined reads it during static
// initialization.
const FormCase kForms[] = {
    {"StoredLines", ExportFormat::StoredLines, Joined(kFixture)},
    {"Text", ExportFormat::Text,
     "2024-03-05 14:07:09.042 192.0.2.7(514) <134>Mar  5 14:07:09 router sshd[42]: Accepted password for admin\n"
     "2024-03-05 14:07:10.001 2001:db8::1(6514) <165>1 2024-03-05T14:07:10.000Z web01 app 1234 ID47 "
     "[exampleSDID@32473 iut=\"3\" eventSource=\"App\"] An application event\n"
     "2024-03-05 14:07:11.500 192.0.2.9(514) plain text without priority\n"
     "2024-03-05 14:07:12.000 192.0.2.7(514) <14>Mar  5 14:07:12 nas backup: \u30ed\u30b0 done<09>ok\n"
     "2024-03-05 14:07:13.000 192.0.2.7(514) <11>Mar  5 14:07:13 nas backup: disk 1, disk 2\n"
     "2024-03-05 14:07:14.000 192.0.2.7(514) <12>Mar  5 14:07:14 nas backup: say \"hi\"\n"
     "2024-03-05 14:07:15.000 192.0.2.7(514) <13>Mar  5 14:07:15 nas backup: =cmd|' /C calc'!A0\n"
     "2024-03-05 14:07:16.000 192.0.2.7(514) <13>Mar  5 14:07:16 nas backup: @SUM(1,2)\n"},
    {"Csv", ExportFormat::Csv,
     "Time,Sender,Host,Facility,Severity,App,PID,Message,Sender time,Port,Msg ID,Structured data\r\n"
     "2024-03-05 14:07:09.042,192.0.2.7,router,local0,info,sshd,42,Accepted password for admin,"
     "Mar  5 14:07:09,514,,\r\n"
     "2024-03-05 14:07:10.001,2001:db8::1,web01,local4,notice,app,1234,An application event,"
     "2024-03-05T14:07:10.000Z,6514,ID47,\"[exampleSDID@32473 iut=\"\"3\"\" eventSource=\"\"App\"\"]\"\r\n"
     "2024-03-05 14:07:11.500,192.0.2.9,,,,,,plain text without priority,,514,,\r\n"
     "2024-03-05 14:07:12.000,192.0.2.7,nas,user,info,backup,,\u30ed\u30b0 done<09>ok,Mar  5 14:07:12,514,,\r\n"
     "2024-03-05 14:07:13.000,192.0.2.7,nas,user,err,backup,,\"disk 1, disk 2\",Mar  5 14:07:13,514,,\r\n"
     "2024-03-05 14:07:14.000,192.0.2.7,nas,user,warning,backup,,\"say \"\"hi\"\"\",Mar  5 14:07:14,514,,\r\n"
     "2024-03-05 14:07:15.000,192.0.2.7,nas,user,notice,backup,,'=cmd|' /C calc'!A0,Mar  5 14:07:15,514,,\r\n"
     "2024-03-05 14:07:16.000,192.0.2.7,nas,user,notice,backup,,\"'@SUM(1,2)\",Mar  5 14:07:16,514,,\r\n"},
};

// The names in `folder`, to see that nothing was left behind.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  // The iterator skips just "." and "..", so a temporary file with a leading dot would be listed
  // too.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory order is unspecified; sorted names can be compared with a fixed list or an earlier
  // call.
  std::sort(names.begin(), names.end());
  return names;
}

// `count` numbered lines; about 100 bytes each.
std::vector<std::string> ManyLines(int count) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // The number makes each line different, so a lost, doubled or swapped line shows up when the
    // whole file is compared.
    lines.push_back("2024-03-05 14:07:09.042 192.0.2.7(514) <134>Mar  5 14:07:09 router app: line " +
                    std::to_string(i) + " of the many\r\n");
  }
  return lines;
}

class ExportFormTest : public ::testing::TestWithParam<FormCase> {};

// Runs once per entry of kForms, into a folder that starts empty, so the listing at the end shows
// the target alone.
TEST_P(ExportFormTest, WritesEachLineOfTheFixtureInItsForm) {
  const TempDir dir;
  const std::string target = dir.file("export.out");
  LineListSource source(kFixture);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  const ExportResult result =
      ExportLines(source, GetParam().format, target,
                  [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); });
  // Stops here on failure, with the export's own message, since the checks below make sense just
  // for a finished file.
  ASSERT_TRUE(result.written()) << result.text;
  EXPECT_EQ(result.lines, kFixture.size());
  EXPECT_TRUE(result.text.empty());
  EXPECT_EQ(ReadFile(target), GetParam().expected);
  // Must be an ASSERT: back() on an empty vector is undefined.
  ASSERT_FALSE(progress.empty());
  // The last progress report has to reach the end, here 8 of 8, however many reports came before
  // it.
  EXPECT_EQ(progress.back(), std::make_pair(std::uint64_t{kFixture.size()}, std::uint64_t{kFixture.size()}));
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"export.out"});
  // Mode 0600: exported log lines are readable by their owner alone.
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// The generator's names become part of the test names, so they must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Forms, ExportFormTest, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Export, ManyBlocksReplaceTheTargetWholeAndEndEveryLine) {
  const TempDir dir;
  const std::string target = dir.file("export.log");
  WriteFile(target, "the old export\n");
  // The old file starts as 0744, so finding 0600 at the end proves that the mode is not taken over
  // from the file being replaced.
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  std::vector<std::string> lines = ManyLines(20000);
  // A line given without its CR LF (the end of a day file being written) gets one.
  lines.back().resize(lines.back().size() - 2);
  LineListSource source(lines);
  int blocks = 0;
  const ExportResult result =
      ExportLines(source, ExportFormat::StoredLines, target, [&](std::uint64_t, std::uint64_t) { ++blocks; });
  ASSERT_TRUE(result.written()) << result.text;
  EXPECT_EQ(result.lines, 20000u);
  // Progress calls stand for blocks here. More than two means the lines crossed block borders,
  // where a line could be cut or lost.
  EXPECT_GT(blocks, 2);
  // Just the last line was shortened, so one CR LF after the joined lines gives the full expected
  // text.
  EXPECT_EQ(ReadFile(target), Joined(lines) + "\r\n");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"export.log"});
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Lines that set `cancel` once `after` of them were given.
class CancellingSource final : public ExportSource {
 public:
  // Takes its own copy of the lines, but holds `cancel` by reference: the flag must outlive the
  // source.
  CancellingSource(std::vector<std::string> lines, std::size_t after, std::atomic<bool>& cancel)
      : lines_(std::move(lines)), after_(after), cancel_(cancel) {}
  std::uint64_t Total() const override { return lines_.size(); }
  bool Next(std::string_view& line) override {
    // Checked before the end test on purpose. With `after` equal to the number of lines, the flag
    // is set in the very call that returns false, so the exporter learns of the end and the cancel
    // together.
    if (next_ == after_) cancel_ = true;
    if (next_ == lines_.size()) return false;
    // The view points into lines_, which does not change after construction, so it stays valid as
    // long as the source does.
    line = lines_[next_++];
    return true;
  }

 private:
  std::vector<std::string> lines_;
  std::size_t after_;
  std::size_t next_ = 0;
  std::atomic<bool>& cancel_;
};

// Six runs, two cancel points by three forms, each with a fresh folder, flag and source so that no
// run sees what another left.
TEST(Export, CancelMidwayLeavesTheOldTargetAndNoTemporaryFile) {
  // Midway, and with the last line, after which only the rename was left.
  for (const std::size_t after : {std::size_t{15000}, std::size_t{20000}}) {
    for (const ExportFormat format : {ExportFormat::StoredLines, ExportFormat::Text, ExportFormat::Csv}) {
      SCOPED_TRACE(testing::Message() << "after " << after << " lines, form " << static_cast<int>(format));
      const TempDir dir;
      const std::string target = dir.file("export.csv");
      WriteFile(target, "the old export\n");
      std::atomic<bool> cancel{false};
      CancellingSource source(ManyLines(20000), after, cancel);
      int blocks = 0;
      const ExportResult result = ExportLines(
          source, format, target, [&](std::uint64_t, std::uint64_t) { ++blocks; }, &cancel);
      EXPECT_EQ(result.outcome, ExportResult::Outcome::kCancelled);
      // A cancelled export counts no lines, even though 15000 or 20000 of them had been read.
      EXPECT_EQ(result.lines, 0u);
      // Blocks were written to the temporary file before the cancel came.
      EXPECT_GT(blocks, 0);
      EXPECT_EQ(ReadFile(target), "the old export\n");
      EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"export.csv"});
    }
  }
}

TEST(Export, NoLinesGiveAnEmptyFileOrTheCsvHeaderAlone) {
  const TempDir dir;
  const std::vector<std::string> none;
  for (const ExportFormat format : {ExportFormat::StoredLines, ExportFormat::Text, ExportFormat::Csv}) {
    LineListSource source(none);
    // The form's number keeps the three targets apart in the one folder they share.
    const std::string target = dir.file("export" + std::to_string(static_cast<int>(format)));
    const ExportResult result = ExportLines(source, format, target);
    ASSERT_TRUE(result.written()) << result.text;
    EXPECT_EQ(result.lines, 0u);
    EXPECT_EQ(ReadFile(target),
              format == ExportFormat::Csv
                  ? "Time,Sender,Host,Facility,Severity,App,PID,Message,Sender time,Port,Msg ID,Structured data\r\n"
                  : "");
  }
}

// Lines that cannot all be read: the day file went away midway.
class FailingSource final : public ExportSource {
 public:
  // Promises 30000 lines while Next gives 10000, as when the reading breaks off a third of the
  // way.
  std::uint64_t Total() const override { return 30000; }
  bool Next(std::string_view& line) override {
    // False alone means just that no more lines come; the exporter has to ask error() to tell a
    // failure from a normal end.
    if (next_ == lines_.size()) return false;
    line = lines_[next_++];
    return true;
  }
  // Returned whenever it is asked for, also before the lines run out.
  platform::Error error() const override { return platform::Error(EIO, "read", "/logs/log-2024-03-05.log"); }

 private:
  std::vector<std::string> lines_ = ManyLines(10000);
  std::size_t next_ = 0;
};

// By the time the source fails, 10000 good lines were given, yet neither a partial target nor a
// temporary file may remain.
TEST(Export, ASourceThatCannotReadItsLinesLeavesNothing) {
  const TempDir dir;
  const std::string target = dir.file("export.txt");
  FailingSource source;
  const ExportResult result = ExportLines(source, ExportFormat::Text, target);
  EXPECT_EQ(result.outcome, ExportResult::Outcome::kFailed);
  EXPECT_EQ(result.error.code(), EIO);
  // The text carries the failed operation, the path and the system's words for EIO, so a change in
  // how platform::Error is worded breaks this check.
  EXPECT_EQ(result.text,
            "Not exported: the lines could not be read (read /logs/log-2024-03-05.log: Input/output error).");
  EXPECT_TRUE(Names(dir.path()).empty());
}

TEST(Export, AMissingFolderIsNamedAndNothingIsMade) {
  const TempDir dir;
  // "gone" is never created, so the parent folder is what is missing, not just the target.
  const std::string target = dir.file("gone") + "/export.csv";
  LineListSource source(kFixture);
  const ExportResult result = ExportLines(source, ExportFormat::Csv, target);
  EXPECT_EQ(result.outcome, ExportResult::Outcome::kFailed);
  EXPECT_EQ(result.error.code(), ENOENT);
  EXPECT_EQ(result.text, "Not exported: the folder " + dir.file("gone") + " does not exist.");
  // The export must not create the missing folder by itself.
  EXPECT_TRUE(Names(dir.path()).empty());
}

// Something other than the user's own regular file at the target's place, with the error code and
// the words the refusal must give.
struct RefusedCase {
  Planted kind;
  int error;
  const char* words;  // after the target's name
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << NameOf(c.kind); }

class ExportRefusedTargetTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ExportRefusedTargetTest, IsNamedAndLeftAsItWas) {
  const TempDir dir;
  const std::string target = dir.file("export.csv");
  // Planting can need rights the test run lacks, as for another user's file; then the case is
  // skipped, not failed.
  if (!Plant(GetParam().kind, target)) GTEST_SKIP() << "needs another user (root)";
  // Taken after planting, so the planted entry is part of the expected listing.
  const std::vector<std::string> before = Names(dir.path());
  LineListSource source(kFixture);
  const ExportResult result = ExportLines(source, ExportFormat::Csv, target);
  EXPECT_EQ(result.outcome, ExportResult::Outcome::kFailed);
  EXPECT_EQ(result.error.code(), GetParam().error);
  EXPECT_EQ(result.text, "Not exported: " + target + " " + GetParam().words);
  EXPECT_TRUE(Untouched(GetParam().kind, target));
  EXPECT_EQ(Names(dir.path()), before);
  // The checks above are EXPECTs, which do not return, so this clean-up runs even when one of them
  // fails.
  Unplant(GetParam().kind, target);
}

INSTANTIATE_TEST_SUITE_P(Targets, ExportRefusedTargetTest,
                         ::testing::Values(RefusedCase{Planted::SymbolicLink, ELOOP,
                                                       "is a symbolic link; choose another name."},
                                           RefusedCase{Planted::Folder, EISDIR, "is a folder."},
                                           RefusedCase{Planted::Fifo, ENXIO, "is a FIFO, not a regular file."},
                                           RefusedCase{Planted::OtherUsersFile, EPERM, "belongs to another user."}),
                         [](const auto& info) { return std::string(NameOf(info.param.kind)); });

TEST(Export, AFullDiskIsReportedAndLeavesTheOldTargetAlone) {
  // Mounting needs a namespace of its own. Outside one, the test runs itself again inside and
  // returns; the checks below are made in that inner run.
  if (!InMountNamespace()) {
    if (!RunAgainInMountNamespace()) GTEST_SKIP() << "needs root and unshare -m";
    return;
  }
  const TempDir dir;
  // Covers the temporary folder with a 256 KiB file system. Declared after `dir`, it is destroyed
  // before it.
  const TmpfsMount small(dir.path().string(), "size=256k,mode=0700");
  ASSERT_TRUE(small.mounted());
  const std::string target = dir.file("export.log");
  // Written after the mount; a file made earlier would be hidden beneath it.
  WriteFile(target, "the old export\n");
  // At about 96 bytes a line, 256 KiB is full after some 2700 of the 20000 lines, so the write
  // fails well before the end.
  const std::vector<std::string> lines = ManyLines(20000);  // about 2 MB
  LineListSource many(lines);
  const ExportResult result = ExportLines(many, ExportFormat::StoredLines, target);
  EXPECT_EQ(result.outcome, ExportResult::Outcome::kFailed);
  EXPECT_EQ(result.error.code(), ENOSPC);
  EXPECT_EQ(result.text, "Not exported: the disk is full (No space left on device); " + target + " is as it was.");
  EXPECT_EQ(ReadFile(target), "the old export\n");
  // The temporary file must go as well, or it would keep the full disk full.
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"export.log"});
}

}  // namespace
