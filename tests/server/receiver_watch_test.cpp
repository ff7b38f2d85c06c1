// The receiver's watch on its failure path, with a clock the test moves: the
// test program's folder holds no veltrad_rp, so every start fails as a
// missing receiver does. (Ends and restarts of a real receiver are in the
// program tests.)
#include "server/receiver_control.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.h"

using namespace server;
using namespace std::chrono_literals;

namespace {

TEST(ReceiverWatchTest, AReceiverThatCannotStartIsToldOnceAndTriedAgainAfterGrowingDelays) {
  TempDir tmp;
  DebugTrace trace(tmp.file("DebugLog.txt"), LocalTimeNow);
  std::chrono::steady_clock::time_point now{};
  ReceiverWatch watch({.port = 514,
                       .receiverPath = "/opt/veltrad/veltrad_rp",
                       .firstDelay = 1s,
                       .maxDelay = 4s,
                       .stableRun = 60s,
                       .now = [&] { return now; }});

  const auto first = watch.Start(trace);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->tellUser);
  EXPECT_EQ(first->text.rfind("veltrad_rp cannot be started: posix_spawn ", 0), 0u) << first->text;
  EXPECT_NE(first->text.find("No such file or directory"), std::string::npos) << first->text;
  EXPECT_NE(first->text.find("starts it again in 1 s."), std::string::npos) << first->text;
  EXPECT_EQ(watch.State(), ReceiverState::Waiting);
  EXPECT_FALSE(watch.Problem().empty());

  // Each try comes after its delay (1, 2, 4, 4 s); the same failure is not told again.
  for (auto delay : {1s, 2s, 4s, 4s}) {
    now += delay - 1ms;
    EXPECT_FALSE(watch.Poll().has_value());
    now += 1ms;
    EXPECT_FALSE(watch.Poll().has_value()) << "the same failure again is not reported";
    EXPECT_EQ(watch.State(), ReceiverState::Waiting);
  }

  watch.Stop();
  now += 1h;
  EXPECT_FALSE(watch.Poll().has_value());
  EXPECT_EQ(watch.State(), ReceiverState::Stopped);
}

}  // namespace
