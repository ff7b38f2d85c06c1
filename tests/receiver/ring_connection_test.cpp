// The receiver's link to the server, over a stand-in server in this process
// (its window and its ring): which lines each notification announces when
// lines keep coming while one is on its way.
#include "receiver/core/ring_connection.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/syslog/receiver_counters.h"
#include "receiver_test_support.h"
#include "temp_dir.h"

using namespace receiver;

namespace {

using namespace receiver_test;
using namespace std::chrono_literals;

constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr std::uint16_t kPort = 4321;

class RingConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", tmp_.path().c_str(), 1);
    server_.emplace();  // its window lives in the runtime folder just set
    server_->CreateRing(kPort);
    server_->DrainAtEachNotification();
    trace_.SetWindow([this](std::string_view text) { traced_ += text; });
    link_.ConnectToServer();
    ASSERT_TRUE(link_.ringMapped());
    traced_.clear();
  }

  void Receive(const std::string& payload) {
    link_.Store(IpAddress::FromIpv4(kLoopback),
                {reinterpret_cast<const unsigned char*>(payload.data()), payload.size()}, kPort);
  }

  std::vector<std::string> AnnouncedPayloads() {
    std::vector<std::string> payloads;
    for (const std::string& line : server_->announced) {
      std::string payload;
      EXPECT_TRUE(SplitLine(line, std::to_string(kPort), payload));
      payloads.push_back(payload);
    }
    return payloads;
  }

  TempDir tmp_;
  std::optional<FakeServer> server_;
  DebugTrace trace_{1};
  std::string traced_;
  // As the receiver builds it: each completion leaves its line in the trace.
  RingConnection link_{false, trace_, [this] { trace_.DebugLog("SendAsyncProc: OK\r\n"); }};
};

// A line that lands after the server's drain but before the completion is
// seen only if the completion sends a new notification; one that lands
// before the drain is announced twice, which is harmless.
TEST_F(RingConnectionTest, LinesStoredWhileANotificationIsOnItsWayAreAnnouncedByOneSentFromItsCompletion) {
  int late = 0;
  // The server's handler has drained; the receiver stores a line before the
  // completion comes back, three times over.
  server_->after_notification = [&] {
    if (late < 3) Receive("late " + std::to_string(++late));
  };
  Receive("first");
  Receive("second");  // after the send, before the server's drain
  EXPECT_EQ(traced_, "SendMessageCallback: OK\r\n") << "a second notification while the first is on its way";

  ASSERT_TRUE(PumpUntil([&] { return Occurrences(traced_, "SendAsyncProc: OK\r\n") == 4; })) << traced_;
  PumpUntil([] { return false; }, 50ms);  // nothing more goes out
  EXPECT_EQ(AnnouncedPayloads(), (std::vector<std::string>{"first", "second", "late 1", "late 2", "late 3"}));
  EXPECT_EQ(server_->notifications, 4);
  std::string expected = "SendMessageCallback: OK\r\n";
  for (int i = 0; i < 3; ++i) expected += "SendAsyncProc: OK\r\nSendMessageCallback: OK\r\n";
  expected += "SendAsyncProc: OK\r\n";
  EXPECT_EQ(traced_, expected);

  // With nothing on its way, the next line is announced at once again.
  Receive("after");
  EXPECT_EQ(Occurrences(traced_, "SendMessageCallback: OK\r\n"), 5);
  ASSERT_TRUE(PumpUntil([&] { return server_->announced.size() == 6; }));
  EXPECT_EQ(server_->announced.back().substr(server_->announced.back().size() - 5), "after");
}

// With a gathering time, the first line after a quiet time still goes at
// once; the lines that follow it within that time wait for the gathering's
// end with nothing on its way, and reach the server all the same, in order.
TEST_F(RingConnectionTest, LinesGatheredForOneNotificationAllReachTheServerInOrder) {
  link_.SetNotifyGather(30ms);
  Receive("lone");
  EXPECT_EQ(traced_, "SendMessageCallback: OK\r\n") << "the first line waited";
  ASSERT_TRUE(PumpUntil([&] { return server_->announced.size() == 1; }));

  std::vector<std::string> expected = {"lone"};
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(PumpUntil([&] { return Occurrences(traced_, "SendAsyncProc: OK\r\n") == server_->notifications; }));
    for (int i = 0; i < 4; ++i) {
      expected.push_back("line " + std::to_string(round) + "." + std::to_string(i));
      Receive(expected.back());
    }
  }
  ASSERT_TRUE(PumpUntil([&] { return server_->announced.size() == expected.size(); })) << traced_;
  EXPECT_EQ(AnnouncedPayloads(), expected);
}

// After the release the server's close drains what is left: a completion
// that comes back then sends nothing.
TEST_F(RingConnectionTest, ACompletionAfterTheRingIsReleasedSendsNothing) {
  Receive("one");
  Receive("two");
  ASSERT_TRUE(Succeeded(link_.ReleaseRing()));
  ASSERT_TRUE(PumpUntil([&] { return Occurrences(traced_, "SendAsyncProc: OK\r\n") == 1; }));
  PumpUntil([] { return false; }, 50ms);
  EXPECT_EQ(server_->notifications, 1);
  EXPECT_EQ(traced_, "SendMessageCallback: OK\r\nSendAsyncProc: OK\r\n");
}

// The counters go in one report, the port last, each as its own message;
// the ring's counts are the link's own, the rest the listener's.
TEST_F(RingConnectionTest, CountersReachTheServersWindowAsOneReportWithThePortLast) {
  Receive("one");
  Receive("two");
  link_.ReportCounters(7, 3, kPort);
  ASSERT_TRUE(PumpUntil([&] { return server_->counter_messages.size() == 5; }));
  using C = ReceiverCounter;
  const std::vector<std::pair<std::uint64_t, std::int64_t>> expected = {
      {std::uint64_t(C::Received), 2}, {std::uint64_t(C::KernelDrops), 7}, {std::uint64_t(C::RingRefused), 0},
      {std::uint64_t(C::Cut), 3},      {std::uint64_t(C::Port), kPort},
  };
  EXPECT_EQ(server_->counter_messages, expected);
  EXPECT_EQ(traced_.find("WM_ReceiverCounters"), std::string::npos) << traced_;
}

}  // namespace
