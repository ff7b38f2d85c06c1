// The notification handler: the marker check, the display drain and its
// hand-over to the display thread.
#include "server/core/server_engine.h"

#include <climits>
#include <cstdint>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "common/names.h"
#include "log_fixture.h"

using namespace server;

namespace {

// Drives one engine over a ring directly, with no window, timer or second process. Each test puts
// lines in the ring first and then calls the engine by hand: a notification for the display drain,
// Tick or FinalFlush for the log side. Results are read from the display text, the trace, the
// ring's positions and the log file. Because the clock moves only when a test sets it, a flush can
// be pinned to the call that caused it.
class ServerEngineTest : public LogFilesTest {
 protected:
  void SetUp() override {
    LogFilesTest::SetUp();
    engine_.AttachRing(ring_);
  }
  // Built from members of the base class, which are constructed before it and destroyed after it.
  // The ring is not among them, so SetUp has to attach it before a test sends a notification.
  ServerEngine engine_{settings_, trace_, clock_.AsClock()};
};

struct Markers {
  // Both are 64 bits wide so that a case can set bits above the low 32.
  std::uint64_t wParam;
  std::uint64_t lParam;
};

class WrongMarkerTest : public ServerEngineTest, public ::testing::WithParamInterface<Markers> {};

TEST_P(WrongMarkerTest, DrainsNothingAndTracesNothing) {
  // Switches on the trace step for accepted notifications. Without it the trace would be empty
  // either way, and its emptiness after a wrong marker would show nothing.
  settings_.DebugLogMsgRecv = 1;
  trace_.SetSteps(settings_);
  const std::string lines = Receive(0, 2);
  engine_.OnLinesWaiting(GetParam().wParam, GetParam().lParam);
  EXPECT_EQ(ring_->RP1, 0);
  EXPECT_EQ(engine_.DispText().Take(), "");
  EXPECT_EQ(TraceText(), "");
  // The bytes come with the next valid notification.
  engine_.OnLinesWaiting(FIFO_MARKER1, FIFO_MARKER2);
  EXPECT_EQ(engine_.DispText().Take(), lines);
  EXPECT_EQ(Messages(TraceText()), std::vector<std::string>{"WMFIFOMessage"});
}

// One marker off by one, the two swapped, both zero, and a first marker that is right except for
// bit 32. A check that compared only the low 32 bits would accept that last one.
INSTANTIATE_TEST_SUITE_P(Markers, WrongMarkerTest,
                         ::testing::Values(Markers{FIFO_MARKER1, FIFO_MARKER2 + 1},
                                           Markers{FIFO_MARKER1 + 1, FIFO_MARKER2}, Markers{FIFO_MARKER2, FIFO_MARKER1},
                                           Markers{0, 0},
                                           Markers{FIFO_MARKER1 | (std::uint64_t{1} << 32), FIFO_MARKER2}));

// The second drain must append to text not yet taken, not replace it. Take also empties the text,
// so the second call returns nothing.
TEST_F(ServerEngineTest, BatchesDrainedBeforeTheDisplayCopiesThemAreAllHandedOver) {
  const std::string first = Receive(0, 2);
  engine_.OnLinesWaiting(FIFO_MARKER1, FIFO_MARKER2);
  const std::string second = Receive(2, 1);
  engine_.OnLinesWaiting(FIFO_MARKER1, FIFO_MARKER2);
  EXPECT_EQ(engine_.DispText().Take(), first + second);
  EXPECT_EQ(engine_.DispText().Take(), "");
}

TEST_F(ServerEngineTest, NotificationFlushesAtOnceOnlyFromTheEarlyFlushMark) {
  clock_.Set(At(2026, 12, 15, 10, 15, 5));
  engine_.Log().Start();
  std::string lines;
  // Each round notifies before it writes, so every notification in the loop sees a backlog below
  // the mark. The line that reaches the mark ends the loop without a notification; the one after
  // the loop is the first to see it. Tick is never called, so only the amount waiting can cause
  // the flush.
  for (unsigned k = 0; lines.size() < LogFiles::kEarlyFlush; ++k) {
    engine_.OnLinesWaiting(FIFO_MARKER1, FIFO_MARKER2);
    EXPECT_FALSE(std::filesystem::exists(LogPath("log-2026-12-15.log"))) << "flushed early at " << lines.size();
    const std::string line = NumberedLine(k, 2000);
    ASSERT_TRUE(WriteFifo(line, *ring_));
    lines += line;
  }
  engine_.OnLinesWaiting(FIFO_MARKER1, FIFO_MARKER2);
  EXPECT_EQ(LogText("log-2026-12-15.log"), lines);
  EXPECT_EQ(PendingLog(*ring_), 0);
}

// Positions that no receiver and server working together leave (from a
// crashed or confused process): the engine's drains take the ring as empty,
// say so once on stderr, write nothing but stored lines, and the ring works
// again afterwards.
struct GarbageHeader {
  const char* name;
  std::int32_t wp, rp1, rp2;  // kKeep: as the receiver left it; kBehind: WP one place behind RP2
  bool reported;
};
constexpr std::int32_t kKeep = -5555;
// WP becomes 99 and RP2 100. Counted round the ring that would be FIFO_SIZE - 1 waiting bytes, far
// more than the three stored lines.
constexpr std::int32_t kBehind = -7777;

class GarbageHeaderTest : public ServerEngineTest, public ::testing::WithParamInterface<GarbageHeader> {};

TEST_P(GarbageHeaderTest, NothingButStoredLinesReachTheFileAndTheRingRecovers) {
  const GarbageHeader& h = GetParam();
  clock_.Set(At(2026, 12, 15, 10, 15, 5));
  engine_.Log().Start();
  const std::string stored = Receive(0, 3);
  if (h.wp != kKeep) ring_->WP = h.wp == kBehind ? 99 : h.wp;
  if (h.rp1 != kKeep) ring_->RP1 = h.rp1;
  if (h.rp2 != kKeep) ring_->RP2 = h.rp2 == kBehind ? 100 : h.rp2;

  ::testing::internal::CaptureStderr();
  // The notification and the flush both meet the bad header, yet the report is expected once for
  // the pair.
  engine_.OnLinesWaiting(FIFO_MARKER1, FIFO_MARKER2);
  (void)engine_.FinalFlush();
  const std::string late = NumberedLine(7);
  ASSERT_TRUE(WriteFifo(late, *ring_)) << "the ring works again";
  engine_.OnLinesWaiting(FIFO_MARKER1, FIFO_MARKER2);
  (void)engine_.FinalFlush();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(Occurrences(err, "positions were impossible"), h.reported ? 1 : 0) << err;
  const std::string file = LogText("log-2026-12-15.log");
  for (const std::string& line : Lines(file)) {
    EXPECT_NE((stored + late).find(line + "\r\n"), std::string::npos) << "not a stored line: " << line.substr(0, 80);
  }
  // Guards the subtraction below, which would wrap round for a file shorter than the late line.
  ASSERT_GE(file.size(), late.size());
  EXPECT_EQ(file.substr(file.size() - late.size()), late);
  // A search, not an equality, as the stored lines may precede the late one in cases that leave
  // RP1 usable.
  EXPECT_NE(engine_.DispText().Take().find(late), std::string::npos);
}

// Each position is tried just below 0, at FIFO_SIZE (the first index past the end) and near a
// 32-bit limit, where adding to it could overflow. Three equal positions in range look like an
// ordinary empty ring, so that case expects no report.
INSTANTIATE_TEST_SUITE_P(Headers, GarbageHeaderTest,
                         ::testing::Values(GarbageHeader{"WPNegative", -1, kKeep, kKeep, true},
                                           GarbageHeader{"RP1Negative", kKeep, -1, kKeep, true},
                                           GarbageHeader{"RP2Negative", kKeep, kKeep, -1, true},
                                           GarbageHeader{"WPAtSize", FIFO_SIZE, kKeep, kKeep, true},
                                           GarbageHeader{"RP1AtSize", kKeep, FIFO_SIZE, kKeep, true},
                                           GarbageHeader{"RP2AtSize", kKeep, kKeep, FIFO_SIZE, true},
                                           GarbageHeader{"WPNear2To31", INT32_MAX - 3, kKeep, kKeep, true},
                                           GarbageHeader{"RP1Near2To31", kKeep, INT32_MIN, kKeep, true},
                                           GarbageHeader{"RP2Near2To31", kKeep, kKeep, INT32_MAX, true},
                                           GarbageHeader{"WPBehindRP2ByOne", kBehind, 0, kBehind, true},
                                           GarbageHeader{"AllEqualInRange", 12345, 12345, 12345, false},
                                           GarbageHeader{"AllEqualOutOfRange", INT32_MAX, INT32_MAX, INT32_MAX, true}),
                         [](const ::testing::TestParamInfo<GarbageHeader>& info) {
                           // The name becomes part of the test's name, so it must be unique and
                           // hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

}  // namespace

// The History's copy of what waits for the log files: the bytes from RP2 on,
// read without moving anything; after a flush only what came since.
TEST_F(ServerEngineTest, PendingLogTextIsWhatWaitsBehindRp2AndMovesNothing) {
  clock_.Set(At(2026, 12, 15, 10, 15, 5));
  engine_.Log().Start();
  const std::string first = Receive(0, 3);
  const FifoPositions before = LoadFifoPositions(*ring_);
  EXPECT_EQ(engine_.PendingLogText(), first);
  const FifoPositions after = LoadFifoPositions(*ring_);
  EXPECT_EQ(std::tuple(after.WP, after.RP1, after.RP2), std::tuple(before.WP, before.RP1, before.RP2));

  (void)engine_.FinalFlush();
  EXPECT_EQ(LogText("log-2026-12-15.log"), first);
  EXPECT_EQ(engine_.PendingLogText(), "");
  const std::string second = Receive(3, 2);
  EXPECT_EQ(engine_.PendingLogText(), second);
}

namespace {

// Every counted line meets the alert rules, whichever drain counts it; the
// display drain's skipping in a flood does not skip them.
TEST_F(ServerEngineTest, CountedLinesMeetTheAlertRules) {
  struct Names : AlertActions {
    void Notify(const AlertRule&, const AlertEvent& e) override { lines.push_back(e.line); }
    std::vector<std::string> lines;
  } actions;
  engine_.Alerts().SetActions(&actions);
  engine_.SetAlertRules({{.name = "one", .filter = "L00000001"}, {.name = "off", .on = false, .filter = "L"}});
  Receive(0, 3);
  engine_.Tick();
  ASSERT_EQ(actions.lines.size(), 1U);
  EXPECT_EQ(actions.lines[0] + "\r\n", NumberedLine(1));

  // With no rule on the lines are not looked at.
  engine_.SetAlertRules({});
  Receive(0, 2);
  engine_.OnLinesWaiting(FIFO_MARKER1, FIFO_MARKER2);
  EXPECT_EQ(actions.lines.size(), 1U);
}

}  // namespace
