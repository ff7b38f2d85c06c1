// The statistics of every received line: the model fed with a test clock, and
// the reader of the ring that feeds it, over a real ring with the display and
// log drains running as the server runs them.
#include "server/view/statistics.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/names.h"
#include "log_fixture.h"
#include "server/core/server_engine.h"
#include "server/view/line_tally.h"

using namespace server;
using namespace std::chrono_literals;

namespace {

// A line as the receiver stores it, from `sender`, with PRI severity
// `severity` (none when negative) and the RFC 3164 host `host`.
std::string SyslogLine(const std::string& sender, int severity, const std::string& host, unsigned k = 0) {
  const std::string pri = severity < 0 ? "" : "<" + std::to_string(8 + severity) + ">";
  const std::string head = severity < 0 ? "" : "Jan  2 17:00:00 " + host + " ";
  return "2027-01-02 17:00:00.000 " + sender + "(514) " + pri + head + "app: message " + std::to_string(k) + "\r\n";
}

const SourceRow* RowOf(const std::vector<SourceRow>& rows, const std::string& name) {
  const auto found = std::ranges::find(rows, name, &SourceRow::name);
  return found == rows.end() ? nullptr : &*found;
}

std::uint64_t Sum(const std::vector<SourceRow>& rows) {
  std::uint64_t lines = 0;
  for (const SourceRow& row : rows) lines += row.lines;
  return lines;
}

class StatisticsTest : public ::testing::Test {
 protected:
  // Second `s` of the test's steady clock, and a wall time that names it.
  static StatisticsMoment At(int s, int ms = 0) {
    return {SteadyTime{} + 1000s + std::chrono::seconds(s) + std::chrono::milliseconds(ms),
            LocalTime{2027, 1, 2, 17, static_cast<std::uint16_t>(s / 60 % 60), static_cast<std::uint16_t>(s % 60),
                      static_cast<std::uint16_t>(ms)}};
  }
  static SteadyTime Now(int s) { return At(s).steady; }

  Statistics stats_;
};

TEST_F(StatisticsTest, ThreeSendersAtDifferentRatesShowTheirRatesLinesAndLastSeen) {
  // 50, 10 and 1 lines a second for 20 seconds; the slow one stops at 15 s.
  for (int s = 0; s < 20; ++s) {
    for (int k = 0; k < 50; ++k) stats_.Add(SyslogLine("192.0.2.1", 6, "fast"), At(s, k * 10));
    for (int k = 0; k < 10; ++k) stats_.Add(SyslogLine("192.0.2.2", 4, "medium"), At(s, k * 50));
    if (s < 15) stats_.Add(SyslogLine("2001:db8::3", 3, "slow"), At(s, 900));
  }
  const std::vector<SourceRow> senders = stats_.Senders(Now(19));
  ASSERT_EQ(senders.size(), 3u);
  const SourceRow* fast = RowOf(senders, "192.0.2.1");
  const SourceRow* medium = RowOf(senders, "192.0.2.2");
  const SourceRow* slow = RowOf(senders, "2001:db8::3");
  ASSERT_TRUE(fast && medium && slow);
  EXPECT_EQ(fast->lines, 1000u);
  EXPECT_EQ(medium->lines, 200u);
  EXPECT_EQ(slow->lines, 15u);
  EXPECT_DOUBLE_EQ(fast->rate, 50);
  EXPECT_DOUBLE_EQ(medium->rate, 10);
  EXPECT_DOUBLE_EQ(slow->rate, 0) << "silent for the last five seconds";
  EXPECT_EQ(fast->lastSeen.Second, 19);
  EXPECT_EQ(fast->lastSeen.Millisecond, 490);
  EXPECT_EQ(slow->lastSeen.Second, 14);
  EXPECT_EQ(fast->worstSeverity, 6);
  EXPECT_EQ(slow->worstSeverity, 3);

  const std::vector<SourceRow> hosts = stats_.Hosts(Now(19));
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(RowOf(hosts, "medium")->lines, 200u);
  EXPECT_EQ(stats_.Lines(), 1215u);
  EXPECT_EQ(stats_.SeverityCounts()[6], 1000u);
  EXPECT_EQ(stats_.SeverityCounts()[4], 200u);
  EXPECT_EQ(stats_.SeverityCounts()[3], 15u);
  EXPECT_DOUBLE_EQ(stats_.Rate(Now(19)), 60);
  EXPECT_DOUBLE_EQ(stats_.Rate(Now(30)), 0);
}

TEST_F(StatisticsTest, WorstSeverityAgesOutAfterAnHour) {
  stats_.Add(SyslogLine("192.0.2.1", 2, "h"), At(0));
  stats_.Add(SyslogLine("192.0.2.1", 5, "h"), At(1800));
  stats_.Add(SyslogLine("192.0.2.1", -1, "h"), At(3000));
  stats_.Add(SyslogLine("192.0.2.9", -1, "h"), At(0));
  EXPECT_EQ(stats_.Senders(Now(3599))[0].worstSeverity + stats_.Senders(Now(3599))[1].worstSeverity, 2 + kSeverityNone);
  EXPECT_EQ(RowOf(stats_.Senders(Now(3599)), "192.0.2.1")->worstSeverity, 2);
  EXPECT_EQ(RowOf(stats_.Senders(Now(3600)), "192.0.2.1")->worstSeverity, 5) << "the crit line is an hour old";
  EXPECT_EQ(RowOf(stats_.Senders(Now(5400)), "192.0.2.1")->worstSeverity, kSeverityNone);
  EXPECT_EQ(RowOf(stats_.Senders(Now(0)), "192.0.2.9")->worstSeverity, kSeverityNone) << "no PRI at all";
  // A line without a PRI names no host: it is counted under "(none)".
  EXPECT_EQ(RowOf(stats_.Hosts(Now(0)), std::string(kNoHostName))->lines, 2u);
}

TEST_F(StatisticsTest, HistoryHoldsEachSecondOfTheLastHourBySeverity) {
  stats_.Add(SyslogLine("192.0.2.1", 0, "h"), At(10));
  stats_.Add(SyslogLine("192.0.2.1", 7, "h"), At(10, 999));
  stats_.Add(SyslogLine("192.0.2.1", -1, "h"), At(12));
  stats_.Add(SyslogLine("192.0.2.1", 7, "h"), At(13));
  const std::vector<SecondCounts> last5 = stats_.History(Now(14), 5);
  ASSERT_EQ(last5.size(), 5u);
  EXPECT_EQ(last5[0], (SecondCounts{1, 0, 0, 0, 0, 0, 0, 1, 0}));  // second 10
  EXPECT_EQ(last5[1], SecondCounts{});                             // 11: nothing
  EXPECT_EQ(last5[2], (SecondCounts{0, 0, 0, 0, 0, 0, 0, 0, 1}));  // 12: no PRI
  EXPECT_EQ(last5[3], (SecondCounts{0, 0, 0, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(last5[4], SecondCounts{});  // 14: now, nothing yet
  EXPECT_EQ(stats_.History(Now(14)).size(), static_cast<std::size_t>(kHistorySeconds));
  EXPECT_EQ(stats_.History(Now(14)).back(), SecondCounts{});
  EXPECT_EQ(stats_.History(Now(14))[kHistorySeconds - 5], last5[0]);

  // An hour on, second 10 is gone; a line then reuses its place afresh.
  EXPECT_EQ(stats_.History(Now(10 + kHistorySeconds - 1)).front(), last5[0]);
  EXPECT_EQ(stats_.History(Now(10 + kHistorySeconds)).front(), SecondCounts{});
  stats_.Add(SyslogLine("192.0.2.1", 3, "h"), At(10 + kHistorySeconds));
  const std::vector<SecondCounts> later = stats_.History(Now(10 + kHistorySeconds));
  EXPECT_EQ(later.back(), (SecondCounts{0, 0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(later[kHistorySeconds - 1 - 3], SecondCounts{}) << "second 13 is an hour and more old";
  // Days without traffic, then a line: only it is in the hour.
  stats_.Add(SyslogLine("192.0.2.1", 1, "h"), At(200'000));
  std::uint64_t inHour = 0;
  for (const SecondCounts& s : stats_.History(Now(200'000))) inHour += s[0] + s[1] + s[3] + s[7] + s[8];
  EXPECT_EQ(inHour, 1u);
}

TEST(StatisticsBound, SendersAndHostsBeyondTheBoundAreCountedAsOthers) {
  Statistics stats(3);
  const StatisticsMoment at{SteadyTime{} + 5s, LocalTime{2027, 1, 2, 17, 0, 0, 0}};
  // Five senders, the last one spraying a thousand host names.
  for (int sender = 0; sender < 4; ++sender) {
    stats.Add(SyslogLine("192.0.2." + std::to_string(sender), 6, "host" + std::to_string(sender)), at);
  }
  for (int k = 0; k < 1000; ++k) stats.Add(SyslogLine("198.51.100.7", 6, "spray" + std::to_string(k)), at);
  stats.Add(SyslogLine("192.0.2.0", 6, "host0"), at);

  const std::vector<SourceRow> senders = stats.Senders(at.steady);
  ASSERT_EQ(senders.size(), 4u) << "three by name and the others";
  EXPECT_TRUE(senders.back().others);
  EXPECT_EQ(senders.back().name, kOthersName);
  EXPECT_EQ(senders.back().lines, 1001u);
  EXPECT_EQ(RowOf(senders, "192.0.2.0")->lines, 2u) << "a known one is still counted by name";
  const std::vector<SourceRow> hosts = stats.Hosts(at.steady);
  ASSERT_EQ(hosts.size(), 4u);
  EXPECT_EQ(hosts.back().lines, 1001u);
  EXPECT_EQ(Sum(senders), stats.Lines());
  EXPECT_EQ(Sum(hosts), stats.Lines());
  EXPECT_EQ(stats.Lines(), 1005u);
}

// The reader of the ring, driven as the server drives it: by the engine's
// notifications, ticks and flushes.
class LineTallyTest : public LogFilesTest {
 protected:
  void SetUp() override {
    LogFilesTest::SetUp();
    settings_.LogDisplayLinesMax = 10;
  }
  // Stores `count` lines from senders that take turns; returns their bytes.
  std::string Store(unsigned count, unsigned senders = 3) {
    std::string all;
    for (unsigned k = 0; k < count; ++k) {
      const std::string line = SyslogLine("192.0.2." + std::to_string(next_ % senders), 6, "h", next_);
      ++next_;
      EXPECT_TRUE(WriteFifo(line, *ring_)) << "the ring refused line " << k;
      all += line;
    }
    return all;
  }
  void Notify() { engine_.OnLinesWaiting(FIFO_MARKER1, FIFO_MARKER2); }
  const Statistics& Stats() { return engine_.Tally().Stats(); }

  unsigned next_ = 0;
  SteadyTime steady_ = SteadyTime{} + 100s;
  ServerEngine engine_{settings_, trace_, clock_.AsClock(), &sink_, [this] { return steady_; }};
};

TEST_F(LineTallyTest, EveryLineIsCountedOnceAcrossManyNotificationsAndAFloodTheViewSkips) {
  engine_.AttachRing(ring_);
  for (int n = 0; n < 50; ++n) {
    Store(static_cast<unsigned>(n % 7));
    Notify();
    if (n % 10 == 0) Notify();  // a notification with nothing new
  }
  EXPECT_EQ(Stats().Lines(), next_);
  // A flood in one notification: the view takes its newest ten lines, the
  // statistics all of them.
  const unsigned before = next_;
  Store(50'000);
  Notify();
  EXPECT_EQ(PendingDisp(*ring_), 0);
  EXPECT_EQ(Stats().Lines(), before + 50'000u);
  EXPECT_EQ(Sum(Stats().Senders(steady_)), next_);
}

TEST_F(LineTallyTest, LinesThatCrossTheEndOfTheRingAreCountedWhole) {
  // Positions near the end, as if a lot had been received.
  Place(FIFO_SIZE - 1000, FIFO_SIZE - 1000, FIFO_SIZE - 1000);
  engine_.AttachRing(ring_);
  for (int n = 0; n < 10; ++n) {
    Store(7, 5);
    Notify();
    engine_.Tick();
  }
  ASSERT_LT(ring_->WP, FIFO_SIZE - 1000) << "the ring wrapped";
  EXPECT_EQ(Stats().Lines(), 70u);
  // Every sender read whole, the one of the line across the end too.
  const std::vector<SourceRow> senders = Stats().Senders(steady_);
  ASSERT_EQ(senders.size(), 5u);
  for (const SourceRow& row : senders) EXPECT_EQ(row.lines, 14u) << row.name;
  EXPECT_EQ(RowOf(Stats().Hosts(steady_), "h")->lines, 70u);
}

TEST_F(LineTallyTest, TheLogDrainCommittingInBetweenPassesNoUncountedLine) {
  engine_.AttachRing(ring_);
  clock_.Set(At(2026, 12, 15, 10, 0, 0));
  engine_.Log().Start();
  // Lines flushed to the file by ticks and an early flush, without the
  // notification that would have counted them first.
  Store(100);
  // The engine's ticks up to after the minute's flush.
  while (clock_.Now() < At(2026, 12, 15, 10, 1, 31)) {
    clock_.Set(clock_.Now() + kTick);
    engine_.Tick();
  }
  ASSERT_EQ(PendingLog(*ring_), 0) << "the minute's flush ran";
  Store(100);
  engine_.Log().FlushIfBacklogged(LogFiles::Trigger::Tick);  // nothing: not enough waits
  (void)engine_.FinalFlush();
  EXPECT_EQ(PendingLog(*ring_), 0);
  // More than an early flush's worth in one go: the notification counts
  // before it flushes.
  Store(30'000);
  Notify();
  EXPECT_EQ(PendingLog(*ring_), 0) << "flushed at once";
  Store(10);
  (void)engine_.FinalFlush();
  EXPECT_EQ(Stats().Lines(), next_);
  EXPECT_EQ(engine_.Tally().Restarts(), 0u);
}

TEST_F(LineTallyTest, LinesAnEarlierRunLeftAreNotCountedAgain) {
  Store(40);
  const FifoTakeOver taken = TakeOverFifoHeader(*ring_, 514);
  ASSERT_FALSE(taken.reset());
  ASSERT_GT(taken.kept, 0);
  engine_.AttachRing(ring_);
  Store(5);
  Notify();
  (void)engine_.FinalFlush();
  EXPECT_EQ(Stats().Lines(), 5u);
}

TEST_F(LineTallyTest, ItsPlacePassedByRp2OrAnImpossibleHeaderCostsOnlyCounts) {
  LineTally tally(clock_.AsClock(), [this] { return steady_; });
  tally.AttachRing(ring_);
  Store(10);
  // The log drain frees the lines before the tally saw them (a caller that
  // broke the order): they are lost to it, and it goes on from WP.
  CommitFifoLog(*ring_, PendingLog(*ring_));
  EXPECT_EQ(tally.Walk(), FifoFault::None);
  EXPECT_EQ(tally.Restarts(), 1u);
  EXPECT_EQ(tally.Stats().Lines(), 0u);
  Store(3);
  EXPECT_EQ(tally.Walk(), FifoFault::None);
  EXPECT_EQ(tally.Stats().Lines(), 3u);

  // RP2 out of range: nothing is read, nothing moves.
  const std::int32_t rp2 = ring_->RP2;
  ring_->RP2 = FIFO_SIZE + 5;
  EXPECT_EQ(tally.Walk(), FifoFault::RP2OutOfRange);
  ring_->RP2 = rp2;
  Store(2);
  EXPECT_EQ(tally.Walk(), FifoFault::None);
  EXPECT_EQ(tally.Stats().Lines(), 5u);

  // WP set back behind the tally by a foreign writer: started again at WP.
  ring_->WP = rp2;
  EXPECT_EQ(tally.Walk(), FifoFault::None);
  EXPECT_EQ(tally.Restarts(), 2u);
  // Bytes that are not line text: none counted, the walk goes on from WP.
  StoreBytes(std::string("\0\0\0\n", 4));
  EXPECT_EQ(tally.Walk(), FifoFault::NotLineText);
  Store(4);
  EXPECT_EQ(tally.Walk(), FifoFault::None);
  EXPECT_EQ(tally.Stats().Lines(), 9u);

  // WP out of range: nothing.
  ring_->WP = -1;
  EXPECT_EQ(tally.Walk(), FifoFault::WPOutOfRange);
  EXPECT_EQ(tally.Stats().Lines(), 9u);
}

TEST_F(LineTallyTest, ALineWithoutItsEndWaitsForTheRest) {
  LineTally tally(clock_.AsClock(), [this] { return steady_; });
  tally.AttachRing(ring_);
  const std::string line = SyslogLine("192.0.2.1", 3, "h");
  StoreBytes(line.substr(0, 30));
  EXPECT_EQ(tally.Walk(), FifoFault::None);
  EXPECT_EQ(tally.Stats().Lines(), 0u);
  StoreBytes(line.substr(30));
  EXPECT_EQ(tally.Walk(), FifoFault::None);
  EXPECT_EQ(tally.Stats().Lines(), 1u);
  EXPECT_EQ(tally.Stats().SeverityCounts()[3], 1u);
}

}  // namespace
