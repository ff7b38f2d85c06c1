// The notification handler: the marker check, the display drain and its
// hand-over to the display thread.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/names.h"
#include "log_fixture.h"
#include "server/server_engine.h"

using namespace server;

namespace {

class ServerEngineTest : public LogFilesTest {
 protected:
  void SetUp() override {
    LogFilesTest::SetUp();
    engine_.AttachRing(ring_);
  }
  ServerEngine engine_{settings_, trace_, clock_.AsClock()};
};

struct Markers {
  std::uint64_t wParam;
  std::uint64_t lParam;
};

class WrongMarkerTest : public ServerEngineTest, public ::testing::WithParamInterface<Markers> {};

TEST_P(WrongMarkerTest, DrainsNothingAndTracesNothing) {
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

INSTANTIATE_TEST_SUITE_P(Markers, WrongMarkerTest,
                         ::testing::Values(Markers{FIFO_MARKER1, FIFO_MARKER2 + 1}, Markers{FIFO_MARKER1 + 1, FIFO_MARKER2},
                                           Markers{FIFO_MARKER2, FIFO_MARKER1}, Markers{0, 0},
                                           Markers{FIFO_MARKER1 | (std::uint64_t{1} << 32), FIFO_MARKER2}));

TEST_F(ServerEngineTest, BatchesDrainedBeforeTheDisplayCopiesThemAreAllHandedOver) {
  const std::string first = Receive(0, 2);
  engine_.OnLinesWaiting(FIFO_MARKER1, FIFO_MARKER2);
  const std::string second = Receive(2, 1);
  engine_.OnLinesWaiting(FIFO_MARKER1, FIFO_MARKER2);
  EXPECT_EQ(engine_.DispText().Take(), first + second);
  EXPECT_EQ(engine_.DispText().Take(), "");
}

TEST_F(ServerEngineTest, NotificationFlushesAtOnceOnlyPastHalfTheRing) {
  clock_.Set(At(2026, 12, 15, 10, 15, 5));
  engine_.Log().Start();
  std::string lines;
  for (unsigned k = 0; lines.size() <= FIFO_SIZE / 2; ++k) {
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

}  // namespace
