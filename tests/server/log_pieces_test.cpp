// The flush writes straight from the ring, a piece at a time, and frees each
// piece as soon as it reached the file: checked with a sink that looks at the
// ring at every append, a disk that fills half way, and lines that cross the
// end of the ring.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_fixture.h"

namespace {

// Real files, and what the ring looked like at each append.
class WatchingSink : public LogSink {
 public:
  explicit WatchingSink(const TMMFIFO& ring) : ring_(ring) {}

  struct Append_ {
    std::int32_t pendingBefore;  // behind RP2 when the append began
    std::size_t size;
    bool endsWithLine;
  };
  std::vector<Append_> appends;

  Steps Append(const std::string& path, std::string_view first, std::string_view second) override {
    const std::string_view last = second.empty() ? first : second;
    appends.push_back({PendingLog(ring_), first.size() + second.size(), last.ends_with("\r\n")});
    return files_.Append(path, first, second);
  }

 private:
  const TMMFIFO& ring_;
  FileLogSink files_;
};

TEST_F(LogFilesTest, BackloggedFlushFreesTheRingPieceByPiece) {
  WatchingSink sink(*ring_);
  LogFiles log(settings_, trace_, clock_.AsClock(), &sink);
  log.AttachRing(ring_);
  StartAt(At(2026, 12, 15, 10, 15, 5));
  log.Start();
  std::string expected;
  for (unsigned k = 0; expected.size() < 3 * LogFiles::kFlushPiece + LogFiles::kFlushPiece / 2; ++k) {
    const std::string line = NumberedLine(k, 100 + k % 300);
    ASSERT_TRUE(WriteFifo(line, *ring_));
    expected += line;
  }

  log.FlushIfBacklogged(LogFiles::Trigger::Notification);

  EXPECT_EQ(LogText("log-2026-12-15.log"), expected);
  EXPECT_EQ(PendingLog(*ring_), 0);
  ASSERT_EQ(sink.appends.size(), 4u);
  std::size_t done = 0;
  for (const WatchingSink::Append_& append : sink.appends) {
    // The ring already had room again for everything written before.
    EXPECT_EQ(append.pendingBefore, static_cast<std::int32_t>(expected.size() - done));
    EXPECT_LE(append.size, LogFiles::kFlushPiece);
    EXPECT_TRUE(append.endsWithLine);
    done += append.size;
  }
}

TEST_F(LogFilesTest, FlushStoppedHalfWayByAFullDiskGoesOnWhereItStopped) {
  StartAt(At(2026, 12, 15, 10, 15, 5));
  std::string expected;
  for (unsigned k = 0; expected.size() < 3 * LogFiles::kFlushPiece; ++k) expected += Receive(k, 1);
  // Room for one piece and a half: the second piece ends short, the third is
  // not tried.
  sink_.room = LogFiles::kFlushPiece + LogFiles::kFlushPiece / 2;
  log_.FlushIfBacklogged(LogFiles::Trigger::Tick);
  EXPECT_EQ(sink_.appended.size(), 2u);
  EXPECT_EQ(PendingLog(*ring_), static_cast<std::int32_t>(expected.size() - *sink_.room - LogFiles::kFlushPiece -
                                                          LogFiles::kFlushPiece / 2));
  EXPECT_TRUE(log_.WriteStatus().failing);

  // Lines go on arriving in the room the written pieces left.
  for (unsigned k = 0; k < 1000; ++k) expected += Receive(100'000 + k, 1);
  sink_.room.reset();
  log_.FlushIfBacklogged(LogFiles::Trigger::Tick);
  EXPECT_FALSE(log_.WriteStatus().failing);
  EXPECT_EQ(LogText("log-2026-12-15.log"), expected);
  EXPECT_EQ(PendingLog(*ring_), 0);
}

// A line of 23:59:59 and the lines of the next day after it, placed so that
// the end of the ring falls at a chosen place.
struct WrapCase {
  const char* name;
  std::int32_t wrapAfter;  // bytes of the stored text before the end of Data,
  bool fromLineEnd;        // counted from the end of the first line
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class WrapTest : public LogFilesTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(WrapTest, LinesAcrossTheEndOfTheRingReachTheirDaysWhole) {
  StartAt(At(2026, 12, 15, 23, 59, 59, 500));
  const std::string lastOfDay = StampedLine(0);
  const auto size = static_cast<std::int32_t>(lastOfDay.size());
  const std::int32_t wrapAfter = GetParam().wrapAfter + (GetParam().fromLineEnd ? size : 0);
  Place(FIFO_SIZE - wrapAfter, FIFO_SIZE - wrapAfter, FIFO_SIZE - wrapAfter);
  ASSERT_TRUE(WriteFifo(lastOfDay, *ring_));
  clock_.Set(At(2026, 12, 16, 0, 0, 0, 100));
  const std::string nextDay = ReceiveStamped(1, 3);
  ASSERT_LT(ring_->WP, ring_->RP2);  // the text crosses the end

  EXPECT_TRUE(log_.FinalFlush().allWritten);
  EXPECT_EQ(LogText("log-2026-12-15.log"), lastOfDay);
  EXPECT_EQ(LogText("log-2026-12-16.log"), nextDay);
}

INSTANTIATE_TEST_SUITE_P(Ends, WrapTest,
                         ::testing::Values(WrapCase{"InsideTheFirstStamp", 5, false},
                                           WrapCase{"InsideThePayload", 40, false},
                                           WrapCase{"BetweenCrAndLf", -1, true},
                                           WrapCase{"ExactlyAfterTheLine", 0, true},
                                           WrapCase{"InsideTheNextStamp", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
