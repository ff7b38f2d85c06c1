// The live view: the memo update, and the display thread between the
// notification handler and the memo.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <gtest/gtest.h>

#include "common/names.h"
#include "common/widgets/memo_update.h"
#include "log_fixture.h"
#include "pump_until.h"
#include "server/core/mon_disp.h"
#include "server/core/server_engine.h"

using namespace server;

namespace {

std::string Lines(unsigned first, unsigned count) {
  std::string text;
  for (unsigned k = first; k < first + count; ++k) text += NumberedLine(k, 8);
  return text;
}

// The memo's view of log lines: LF only.
QString Shown(const std::string& lines) {
  QString text = QString::fromLatin1(lines);
  return text.remove(QLatin1Char('\r'));
}

struct MemoCase {
  const char* name;
  std::string before;  // the memo's text so far
  std::string batch;
  int linesMax;
  std::string after;  // as log lines; shown without CR
};

void PrintTo(const MemoCase& c, std::ostream* os) { *os << c.name; }

class MemoUpdateTest : public ::testing::TestWithParam<MemoCase> {};

TEST_P(MemoUpdateTest, AppendsAndKeepsTheNewestLines) {
  QPlainTextEdit memo;
  AppendToMemo(memo, GetParam().before, 1000);
  AppendToMemo(memo, GetParam().batch, GetParam().linesMax);
  EXPECT_EQ(memo.toPlainText(), Shown(GetParam().after));
  EXPECT_EQ(memo.textCursor().position(), memo.document()->characterCount() - 1);  // caret at the end
}

INSTANTIATE_TEST_SUITE_P(
    Batches, MemoUpdateTest,
    ::testing::Values(MemoCase{"BatchOverTheLimitLeavesTheNewest", Lines(0, 3), Lines(3, 250), 100, Lines(153, 100)},
                      MemoCase{"BatchAtTheLimitReplacesAll", Lines(0, 3), Lines(3, 4), 4, Lines(3, 4)},
                      MemoCase{"SmallBatchDropsOnlyTheOldest", Lines(0, 3), Lines(3, 2), 4, Lines(1, 4)},
                      MemoCase{"UnderTheLimitAppends", Lines(0, 3), Lines(3, 2), 100, Lines(0, 5)},
                      MemoCase{"LimitZeroLeavesTheMemoEmpty", Lines(0, 3), Lines(3, 2), 0, ""},
                      MemoCase{"NegativeLimitCountsAsZero", Lines(0, 3), Lines(3, 2), -7, ""},
                      MemoCase{"EmptyBatchChangesNothing", Lines(0, 3), "", 100, Lines(0, 3)},
                      MemoCase{"PartialLineIsCompletedByTheNextBatch", "a\r\nbc", "d\r\ne", 100, "a\r\nbcd\r\ne"},
                      MemoCase{"CompletedLineCountsOnce", "a\r\nbc", "x\r\ny\r\n", 2, "bcx\r\ny\r\n"},
                      MemoCase{"PartialLineCountsAsALine", "", "a\r\nb\r\nc", 2, "b\r\nc"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemoUpdate, HundredThousandLineBatchShowsItsLastHundred) {
  QPlainTextEdit memo;
  AppendToMemo(memo, Lines(0, 50), 100);
  AppendToMemo(memo, Lines(50, 100'000), 100);
  EXPECT_EQ(DocumentLineCount(*memo.document()), 100);
  EXPECT_EQ(memo.toPlainText(), Shown(Lines(99'950, 100)));
}

// The display drain copies only what a memo of linesMax lines can show; the
// memo must end exactly as one given every byte, and what waits for the
// display thread stays within the memo's size.
struct NarrowDrainCase {
  const char* name;
  std::vector<unsigned> rounds;  // lines received before each drain
  int linesMax;
  int drainsPerTake;  // drains before the display thread takes the text
};

void PrintTo(const NarrowDrainCase& c, std::ostream* os) { *os << c.name; }

class NarrowDrainTest : public LogFilesTest, public ::testing::WithParamInterface<NarrowDrainCase> {};

TEST_P(NarrowDrainTest, MemoEndsAsIfGivenEveryByte) {
  const NarrowDrainCase& c = GetParam();
  DisplayText display;
  QPlainTextEdit narrow, full;
  std::string all;  // what the full memo has not been given yet
  unsigned next = 0;
  for (std::size_t round = 0; round < c.rounds.size(); ++round) {
    const std::string lines = Lines(next, c.rounds[round]);
    next += c.rounds[round];
    ASSERT_TRUE(WriteFifo(lines, *ring_));
    all += lines;
    EXPECT_EQ(display.DrainFrom(*ring_, c.linesMax), FifoFault::None);
    if ((round + 1) % c.drainsPerTake != 0 && round + 1 != c.rounds.size()) continue;
    const std::string taken = display.Take();
    EXPECT_LE(std::count(taken.begin(), taken.end(), '\n'), std::max(c.linesMax, 0) + 1) << "round " << round;
    AppendToMemo(narrow, taken, c.linesMax);
    AppendToMemo(full, std::exchange(all, std::string()), c.linesMax);
    ASSERT_EQ(narrow.toPlainText(), full.toPlainText()) << "round " << round;
  }
  EXPECT_EQ(ring_->RP1, ring_->WP);
}

INSTANTIATE_TEST_SUITE_P(
    Drains, NarrowDrainTest,
    ::testing::Values(NarrowDrainCase{"FewLinesEachTime", {1, 2, 3, 1, 5}, 4, 1},
                      NarrowDrainCase{"RoundsLongerThanTheMemo", {3, 250, 2, 1000, 99, 100, 101}, 100, 1},
                      NarrowDrainCase{"SeveralDrainsBeforeATake", {30, 50, 40, 2, 200, 1, 1}, 100, 3},
                      NarrowDrainCase{"DrainsPileUpPastTwiceTheMemo", {90, 90, 90, 90, 5, 99}, 100, 6},
                      NarrowDrainCase{"OneLineMemo", {1, 5, 1, 3}, 1, 2}, NarrowDrainCase{"NoMemo", {10, 20}, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The server's pieces on the main thread, with the display thread added by
// each test when it wants it.
class DisplayPipelineTest : public LogFilesTest {
 protected:
  void SetUp() override {
    LogFilesTest::SetUp();
    engine_.AttachRing(ring_);
  }

  void StartDisplayThread() {
    monDisp_ = std::make_unique<TMonDisp>(
        engine_.FifoEvent(), engine_.DispText(), trace_,
        [this](const std::string& text) { AppendToMemo(memo_, text, settings_.LogDisplayLinesMax); });
  }

  void Notify(const std::string& lines) {
    ASSERT_TRUE(WriteFifo(lines, *ring_));
    engine_.OnLinesWaiting(FIFO_MARKER1, FIFO_MARKER2);
  }

  bool MemoShows(const std::string& lines) {
    return PumpUntil([&] { return memo_.toPlainText() == Shown(lines); });
  }

  ServerEngine engine_{settings_, trace_, clock_.AsClock()};
  QPlainTextEdit memo_;
  std::unique_ptr<TMonDisp> monDisp_;  // last: it goes before what it uses
};

TEST_F(DisplayPipelineTest, EachNotificationReachesTheMemoWithItsTraces) {
  std::string window;
  trace_.SetWindow([&](std::string_view line) { window += line; });
  trace_.SetMode(1);
  settings_.DebugLogMsgRecv = 1;
  settings_.DebugLogDispThread = 1;
  trace_.SetSteps(settings_);
  StartDisplayThread();

  Notify("one\r\ntw");
  EXPECT_TRUE(MemoShows("one\r\ntw"));
  Notify("o\r\n");
  EXPECT_TRUE(MemoShows("one\r\ntwo\r\n"));
  EXPECT_EQ(Messages(window), (std::vector<std::string>{"WMFIFOMessage", "WaitForSingleObject-Signal.", "WMFIFOMessage",
                                                        "WaitForSingleObject-Signal."}));
}

TEST_F(DisplayPipelineTest, TwoNotificationsBeforeTheCopyBothReachTheMemo) {
  Notify("one\r\n");
  Notify("two\r\n");  // the event is still set from the first: one wake for both
  StartDisplayThread();
  EXPECT_TRUE(MemoShows("one\r\ntwo\r\n"));
}

TEST_F(DisplayPipelineTest, StoppedThreadTracesOnceAndNeverTouchesTheMemoAgain) {
  settings_.DebugLogDispThread = 1;
  trace_.SetSteps(settings_);
  StartDisplayThread();
  Notify("shown\r\n");
  ASSERT_TRUE(MemoShows("shown\r\n"));
  // A stop that comes while the thread is still in its update ends it without
  // the trace; this one finds it waiting.
  ASSERT_TRUE(PumpUntil([&] { return engine_.FifoEvent().HasWaiter(); }));

  monDisp_->Terminate();
  engine_.FifoEvent().Set();
  ASSERT_TRUE(PumpUntil([&] { return TraceText().find("Terminated Thread.") != std::string::npos; }));
  Notify("late\r\n");
  monDisp_.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(memo_.toPlainText(), Shown("shown\r\n"));
  EXPECT_EQ(Messages(TraceText()), (std::vector<std::string>{"WaitForSingleObject-Signal.", "Terminated Thread."}));
}

TEST_F(DisplayPipelineTest, DestroyedWhileAnUpdateWaitsForTheMainThreadRunsItAndEnds) {
  StartDisplayThread();
  Notify("pending\r\n");
  // The thread has taken the text: it now waits for the main thread, which
  // does not run its events before the destructor.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!engine_.DispText().Empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the thread did not take the text";
    std::this_thread::yield();
  }
  monDisp_.reset();
  EXPECT_EQ(memo_.toPlainText(), Shown("pending\r\n"));
}

}  // namespace
