// The flush journal: its record read back only when whole, the files it
// names compared with what they were to get, and the takeover's recovery
// over a real ring and real day files in the states a kill leaves them in.
#include "server/logfiles/flush_journal.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "error_check.h"
#include "log_fixture.h"

namespace {

namespace fs = std::filesystem;

JournalRecord SampleRecord() {
  return {"ring",
          {0, 9'999'000},
          {0, 1'234},
          {{"/var/log/x/log-2026-12-30.log", true, 2049, 77, 5000, 1000},
           {"/var/log/x/a name with spaces\nand a break", false, 0, 0, 0, 1234}}};
}

TEST(FlushJournalRecord, ReadsBackOnlyAWholeUnchangedRecord) {
  const JournalRecord sample = SampleRecord();
  const std::string text = EncodeJournal(sample);
  JournalRecord read;
  ASSERT_TRUE(DecodeJournal(text, read));
  EXPECT_EQ(read, sample);

  // Torn anywhere: every shorter prefix, and the record with more after it.
  for (std::size_t size = 0; size < text.size(); ++size) {
    EXPECT_FALSE(DecodeJournal(text.substr(0, size), read)) << "torn at " << size;
  }
  EXPECT_FALSE(DecodeJournal(text + text, read));
  // Any byte changed.
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::string changed = text;
    changed[at] = static_cast<char>(changed[at] ^ 0x04);
    EXPECT_FALSE(DecodeJournal(changed, read)) << "byte " << at << " changed";
  }
  // Foreign files.
  for (const char* foreign : {"", "veltrad flush journal 1\n", "[Setup]\r\nPortNumber=514\r\n"}) {
    EXPECT_FALSE(DecodeJournal(foreign, read)) << foreign;
  }
}

TEST(FlushJournalRecord, IsWrittenPrivatelyReplacedWholeAndRemoved) {
  TempDir dir;
  const FlushJournal journal(dir.file("flush-journal.ring"));
  JournalRecord read;
  platform::Error err;
  EXPECT_EQ(journal.Load(read, err), FlushJournal::State::Missing);

  JournalRecord sample = SampleRecord();
  ASSERT_TRUE(Succeeded(journal.Record(sample)));
  sample.start.offset = 17;
  ASSERT_TRUE(Succeeded(journal.Record(sample)));
  EXPECT_EQ(fs::status(journal.Path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(journal.Load(read, err), FlushJournal::State::Read);
  EXPECT_EQ(read, sample);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "a temporary file left";

  WriteFile(journal.Path(), EncodeJournal(sample).substr(0, 40));
  EXPECT_EQ(journal.Load(read, err), FlushJournal::State::Unusable);
  ASSERT_TRUE(Succeeded(journal.Clear()));
  EXPECT_FALSE(fs::exists(journal.Path()));
  EXPECT_TRUE(Succeeded(journal.Clear())) << "nothing to remove is no failure";
}

// What a file journalled before a write holds after it, by what happened.
struct HoldsCase {
  const char* name;
  bool existed;                                        // the file was there before the write
  std::function<void(const std::string& path)> after;  // what happened to it after the journal
  bool matches;
  std::uint64_t held;
  const char* why;
};

void PrintTo(const HoldsCase& c, std::ostream* out) { *out << c.name; }

// The piece's 10 bytes lie in two pieces of memory, as where they cross the
// end of the ring.
constexpr std::string_view kFirst = "abcdef";
constexpr std::string_view kSecond = "ghij";
constexpr std::string_view kBefore = "old\r\n";

void Append(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

class JournalFileHoldsTest : public ::testing::TestWithParam<HoldsCase> {};

TEST_P(JournalFileHoldsTest, TellsWhatTheFileHoldsOfItsPiece) {
  TempDir dir;
  JournalFile file{.path = dir.file("log-2026-12-30.log"), .length = kFirst.size() + kSecond.size()};
  if (GetParam().existed) WriteFile(file.path, std::string(kBefore));
  ASSERT_TRUE(Succeeded(DescribeJournalFile(file)));
  EXPECT_EQ(file.existed, GetParam().existed);
  EXPECT_EQ(file.sizeBefore, GetParam().existed ? kBefore.size() : 0u);
  GetParam().after(file.path);

  const JournalFileHolds holds = CompareJournalFile(file, kFirst, kSecond);
  EXPECT_EQ(holds.matches, GetParam().matches) << holds.why;
  EXPECT_EQ(holds.held, GetParam().held);
  EXPECT_EQ(holds.why, GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalFileHoldsTest,
    ::testing::Values(
        HoldsCase{"NeverWrittenNorMade", false, [](const std::string&) {}, true, 0, ""},
        HoldsCase{"NeverWritten", true, [](const std::string&) {}, true, 0, ""},
        HoldsCase{"MadeAndHalfWritten", false, [](const std::string& p) { Append(p, "abcde"); }, true, 5, ""},
        HoldsCase{"WrittenAcrossTheRingsEnd", true, [](const std::string& p) { Append(p, "abcdefgh"); }, true, 8, ""},
        HoldsCase{"WrittenAndMoreAfter", true, [](const std::string& p) { Append(p, "abcdefghij+more"); }, true, 10,
                  ""},
        HoldsCase{"OtherBytes", true, [](const std::string& p) { Append(p, "abcdeX"); }, false, 0,
                  "holds other bytes than were written to it"},
        HoldsCase{"Shorter", true, [](const std::string& p) { fs::resize_file(p, 2); }, false, 0,
                  "is shorter than before"},
        HoldsCase{"Removed", true, [](const std::string& p) { fs::remove(p); }, false, 0, "is missing"},
        HoldsCase{"ReplacedByTheSameBytes", true,
                  [](const std::string& p) {
                    WriteFile(p + ".new", std::string(kBefore) + "abc");
                    fs::rename(p + ".new", p);
                  },
                  false, 0, "was replaced"}),
    [](const ::testing::TestParamInfo<HoldsCase>& info) { return info.param.name; });

// The takeover after a kill: the ring holds lines of two days behind RP2,
// the journal names the piece of the first day's file, and that file holds
// what the kill left of it.
class JournalRecoveryTest : public LogFilesTest {
 protected:
  void SetUp() override {
    LogFilesTest::SetUp();
    StartAt(At(2026, 12, 31, 0, 0, 10));
    clock_.Set(At(2026, 12, 30, 23, 59, 58));
    day1_ = ReceiveStamped(0, 20);
    clock_.Set(At(2026, 12, 31, 0, 0, 1));
    day2_ = ReceiveStamped(20, 20);
    piece_ = {"ring", {0, 0}, {0, day1_.size()}, {{.path = LogPath(kDay1), .length = day1_.size()}}};
  }

  // The first day's file held `before`, then the killed server journalled
  // its piece and wrote `written` of it.
  void Crash(const std::string& before, std::size_t written) {
    if (!before.empty()) WriteFile(LogPath(kDay1), before);
    ASSERT_TRUE(Succeeded(DescribeJournalFile(piece_.files[0])));
    ASSERT_TRUE(Succeeded(journal_.Record(piece_)));
    Append(LogPath(kDay1), day1_.substr(0, written));
  }

  // The next server takes the ring over and closes, with the stderr it wrote.
  std::string TakeOverAndClose() {
    log_.UseJournal(journal_.Path());
    ::testing::internal::CaptureStderr();
    log_.RecoverFromJournal();
    const FinalFlushResult result = log_.FinalFlush();
    EXPECT_TRUE(result.allWritten);
    EXPECT_FALSE(fs::exists(journal_.Path()));
    return ::testing::internal::GetCapturedStderr();
  }

  static constexpr char kDay1[] = "log-2026-12-30.log";
  static constexpr char kDay2[] = "log-2026-12-31.log";
  TempDir runtime_;
  const FlushJournal journal_{runtime_.file("flush-journal.ring")};
  std::string day1_;
  std::string day2_;
  JournalRecord piece_;
};

TEST_F(JournalRecoveryTest, ALineCutAnywhereIsCompletedInItsOwnDaysFile) {
  // Inside a line's stamp, after a whole line, between the CR and LF of
  // the day's last line (its LF is not the next day's), and after the
  // whole piece.
  const std::size_t lineEnd = day1_.find("\r\n", 100) + 2;
  for (const std::size_t cut : {std::size_t{10}, lineEnd, day1_.size() - 1, day1_.size()}) {
    SCOPED_TRACE(cut);
    fs::remove(LogPath(kDay1));
    fs::remove(LogPath(kDay2));
    ring_->RP2 = 0;
    Crash("", cut);
    const std::string reports = TakeOverAndClose();
    EXPECT_EQ(LogText(kDay1), day1_);
    EXPECT_EQ(LogText(kDay2), day2_);
    EXPECT_NE(reports.find(std::to_string(cut) + " bytes of lines that the log files held already"), std::string::npos)
        << reports;
  }
}

// What makes the next server write the whole piece again: the journal or
// the file is not as the kill left them.
class JournalDistrustTest;
struct DistrustCase {
  const char* name;
  std::function<void(JournalDistrustTest&)> meddle;
  const char* said;  // on stderr, once
};

void PrintTo(const DistrustCase& c, std::ostream* out) { *out << c.name; }

class JournalDistrustTest : public JournalRecoveryTest, public ::testing::WithParamInterface<DistrustCase> {
 public:
  void TearTheJournal() { WriteFile(journal_.Path(), ReadFile(journal_.Path()).substr(0, 50)); }
  void Rejournal(const std::function<void(JournalRecord&)>& change) {
    change(piece_);
    ASSERT_TRUE(Succeeded(journal_.Record(piece_)));
  }
  std::string Day1Path() const { return LogPath(kDay1); }
};

TEST_P(JournalDistrustTest, WritesThePieceAgainAndSaysSoOnce) {
  const std::string before = "2026-12-30 08:00:00.000 127.0.0.1(514) earlier\r\n";
  Crash(before, 100);
  GetParam().meddle(*this);
  const std::string left = LogText(kDay1);
  const std::string reports = TakeOverAndClose();
  EXPECT_EQ(LogText(kDay1), left + day1_) << "appended to, nothing cut";
  EXPECT_EQ(LogText(kDay2), day2_);
  EXPECT_NE(reports.find(GetParam().said), std::string::npos) << reports;
  EXPECT_EQ(std::count(reports.begin(), reports.end(), '\n'), 1) << "one report: " << reports;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalDistrustTest,
    ::testing::Values(
        DistrustCase{"TornJournal", [](JournalDistrustTest& t) { t.TearTheJournal(); }, "is not a record of this ring"},
        DistrustCase{"AnotherSourcesJournal",
                     [](JournalDistrustTest& t) { t.Rejournal([](JournalRecord& r) { r.source = "forward"; }); },
                     "is not a record of this ring"},
        DistrustCase{"LengthsThatDoNotAddUp",
                     [](JournalDistrustTest& t) { t.Rejournal([](JournalRecord& r) { r.files[0].length -= 1; }); },
                     "is not a record of this ring"},
        DistrustCase{"FileReplaced",
                     [](JournalDistrustTest& t) {
                       const std::string path = t.Day1Path();
                       WriteFile(path + ".new", ReadFile(path));
                       fs::rename(path + ".new", path);
                     },
                     "log-2026-12-30.log was replaced since veltrad last wrote to it"},
        DistrustCase{"FileChanged", [](JournalDistrustTest& t) { Append(t.Day1Path(), "tampered"); },
                     "log-2026-12-30.log holds other bytes than were written to it"},
        DistrustCase{"FileNotInTheLogFolder",
                     [](JournalDistrustTest& t) {
                       t.Rejournal([](JournalRecord& r) { r.files[0].path = "/tmp/log-2026-12-30.log"; });
                     },
                     "/tmp/log-2026-12-30.log is not a day file of the log folder"}),
    [](const ::testing::TestParamInfo<DistrustCase>& info) { return info.param.name; });

TEST_F(JournalRecoveryTest, ARecordOfAPieceAlreadyCommittedSkipsNothing) {
  Crash("", day1_.size());
  CommitFifoLog(*ring_, static_cast<std::int32_t>(day1_.size()));
  const std::string reports = TakeOverAndClose();
  EXPECT_EQ(LogText(kDay1), day1_);
  EXPECT_EQ(LogText(kDay2), day2_);
  EXPECT_EQ(reports, "");
}

TEST_F(JournalRecoveryTest, EachPieceIsJournalledAndTheJournalGoesWithItsCommit) {
  log_.UseJournal(journal_.Path());
  trace_.SetSteps([] {
    ServerSettings s;
    s.DebugLogWriteFile = 1;
    return s;
  }());
  ASSERT_TRUE(log_.FinalFlush().allWritten);
  EXPECT_FALSE(fs::exists(journal_.Path()));
  EXPECT_EQ(LogText(kDay1), day1_);
  const std::string trace = TraceText();
  EXPECT_NE(trace.find("Journal: " + LogPath(kDay1) + " from 0, " + std::to_string(day1_.size()) + " bytes, RP2 0 to " +
                       std::to_string(day1_.size()) + ": OK"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("Journal: " + LogPath(kDay2) + " from 0, " + std::to_string(day2_.size()) + " bytes, RP2 " +
                       std::to_string(day1_.size()) + " to "),
            std::string::npos)
      << trace;
}

}  // namespace
