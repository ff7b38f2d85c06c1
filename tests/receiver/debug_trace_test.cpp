#include "receiver/core/debug_trace.h"

#include <filesystem>
#include <memory>
#include <string>

#include <QPlainTextEdit>
#include <gtest/gtest.h>

#include "common/widgets/memo_update.h"
#include "error_check.h"
#include "planted.h"
#include "platform/exclusive_file.h"
#include "receiver_test_support.h"
#include "temp_dir.h"

using namespace receiver;

namespace {

namespace fs = std::filesystem;

std::string Numbered(int i) { return "line " + std::to_string(i) + "\r\n"; }

// The receiver's trace as its window sets it up: mode 1 shows in the memo,
// which keeps its newest `linesMax` lines.
std::unique_ptr<DebugTrace> MakeTrace(int mode, int linesMax, QPlainTextEdit* memo) {
  auto trace = std::make_unique<DebugTrace>(mode);
  if (memo != nullptr) {
    trace->SetWindow([memo, linesMax](std::string_view text) { AppendToMemo(*memo, text, linesMax); });
  }
  return trace;
}

struct MemoCase {
  const char* name;
  int linesMax;
  int traced;
  std::string shown;
};

void PrintTo(const MemoCase& c, std::ostream* os) { *os << c.name; }

class MemoTraceTest : public ::testing::TestWithParam<MemoCase> {};

TEST_P(MemoTraceTest, KeepsTheNewestLinesUpToTheLimitWithTheCaretAtTheEnd) {
  QPlainTextEdit memo;
  auto trace = MakeTrace(1, GetParam().linesMax, &memo);
  for (int i = 1; i <= GetParam().traced; ++i) trace->DebugLog(Numbered(i));
  EXPECT_EQ(memo.toPlainText().toStdString(), GetParam().shown);
  EXPECT_EQ(memo.textCursor().position(), memo.document()->characterCount() - 1);
  EXPECT_FALSE(memo.textCursor().hasSelection());
}

std::string ShownLines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

INSTANTIATE_TEST_SUITE_P(Limits, MemoTraceTest,
                         ::testing::Values(MemoCase{"UpToTheLimit", 100, 100, ShownLines(1, 100)},
                                           MemoCase{"OneMorePushesOutTheFirst", 100, 101, ShownLines(2, 101)},
                                           MemoCase{"ZeroLeavesItEmpty", 0, 3, ""},
                                           MemoCase{"NegativeCountsAsZero", -5, 3, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoTextTest, ShowsALongTextWholeAndCountsALastLineWithoutBreak) {
  QPlainTextEdit memo;
  auto trace = MakeTrace(1, 2, &memo);
  const std::string longLine(3000, 'x');
  trace->DebugLog("a\r\nb\r\n");
  trace->DebugLog(longLine);  // no line end: still a line of its own
  EXPECT_EQ(memo.toPlainText().toStdString(), "b\n" + longLine);
}

class FileTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(tmp_.path());
  }
  void TearDown() override { fs::current_path(previous_); }

  TempDir tmp_;
  fs::path previous_;
  std::string file_ = tmp_.file("UDPRecvLog.txt");
};

TEST_F(FileTraceTest, AppendsTheFirst1024BytesToTheFileInTheCurrentFolder) {
  auto trace = MakeTrace(2, 100, nullptr);
  trace->DebugLog("FindWindow: OK\r\n");
  const std::string longLine = std::string(2000, 'y') + "\r\n";
  trace->DebugLog(longLine);
  EXPECT_EQ(ReadFile(file_), "FindWindow: OK\r\n" + longLine.substr(0, 1024));
}

TEST_F(FileTraceTest, TextIsLostWhileAnotherHolderHasTheFileAndTheNextOneLands) {
  auto trace = MakeTrace(2, 100, nullptr);
  {
    platform::ExclusiveFile holder(file_);
    ASSERT_TRUE(Succeeded(holder.error()));
    trace->DebugLog("lost\r\n");
    // And while the trace writes, nobody else gets in: the lock is the trace's own.
  }
  trace->DebugLog("kept\r\n");
  EXPECT_EQ(ReadFile(file_), "kept\r\n");
}

// UDPRecvLog.txt in a current folder that another user may write to: what
// they put at the name gets no text and nothing waits (a FIFO nobody reads
// would hold an open that waited forever); once the name is free, the file is
// the trace's.
TEST_F(FileTraceTest, ForeignThingAtTheFileNameGetsNothingAndNothingWaits) {
  fs::permissions(tmp_.path(), fs::perms::all);
  auto trace = MakeTrace(2, 100, nullptr);
  for (Planted kind : {Planted::SymbolicLink, Planted::Fifo, Planted::OtherUsersFile}) {
    SCOPED_TRACE(NameOf(kind));
    if (!Plant(kind, file_)) continue;  // another user's file needs root
    ::testing::internal::CaptureStderr();
    trace->DebugLog("lost\r\n");
    trace->DebugLog("lost too\r\n");
    const std::string reports = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(reports, "the trace file is refused, its lines are lost: "), 1) << reports;
    EXPECT_TRUE(Untouched(kind, file_));
    Unplant(kind, file_);
    trace->DebugLog("kept\r\n");
    EXPECT_EQ(ReadFile(file_), "kept\r\n");
    fs::remove(file_);
  }
}

TEST_F(FileTraceTest, OtherModesTraceNothing) {
  for (int mode : {0, 3, -1}) {
    QPlainTextEdit memo;
    auto trace = MakeTrace(mode, 100, &memo);
    trace->DebugLog("nothing\r\n");
    EXPECT_FALSE(trace->on());
    EXPECT_TRUE(memo.toPlainText().isEmpty()) << mode;
    EXPECT_FALSE(fs::exists(file_)) << mode;
  }
}

}  // namespace
