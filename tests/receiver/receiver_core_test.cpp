// The receiver core without its window, over a stand-in server in this
// process: the order of its start, activation and close, the close rule, and
// the ends it asks for by itself (nothing to receive), and its life without
// a server's window (orphaned, attached to the next one).
#include <atomic>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include "common/error_text.h"
#include "common/names.h"
#include "receiver/core/receiver.h"
#include "receiver_test_support.h"
#include "temp_dir.h"

using namespace receiver;

namespace {

namespace fs = std::filesystem;
using namespace receiver_test;
using namespace std::chrono_literals;

struct Message {
  std::string text;
  bool toStderr;
  bool operator==(const Message&) const = default;
};

void PrintTo(const Message& m, std::ostream* os) { *os << (m.toStderr ? "(stderr) " : "") << m.text; }

class ReceiverCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", tmp_.path().c_str(), 1); }

  // The core as the window builds it, its trace kept in `trace_`.
  void Start(const std::string& iniLines) {
    WriteFile(ini_, "[Setup]\r\n" + iniLines);
    Receiver::View view;
    view.showTrace = [this](std::string_view text) { trace_ += text; };
    view.showMessage = [this](const std::string& text, bool toStderr) { messages_.push_back({text, toStderr}); };
    // What the window's File > Exit does.
    view.exit = [this] {
      ++exits_;
      core_.RequestExit();
      closed_ = core_.Close(kPlacement);
    };
    core_.SetView(view);
    core_.Start();
  }

  static constexpr shell::WindowPlacement kPlacement{.top = 30, .left = 40, .height = 50, .width = 60};

  TempDir tmp_;
  std::string ini_ = tmp_.file("veltrad_rp.ini");
  Receiver core_{ini_, {.interval = 10ms}};
  std::string trace_;
  std::vector<Message> messages_;
  int exits_ = 0;
  bool closed_ = false;
  UdpSocket sender_;
};

TEST_F(ReceiverCoreTest, FindsTheServerAndRingBeforeListeningAndClosesInTheReverseOrder) {
  FakeServer server;
  server.CreateRing(FreeUdpPort());
  Start("DebugLogMode=1\r\n");
  EXPECT_EQ(core_.Listener(), nullptr);
  ASSERT_TRUE(core_.Activate());
  ASSERT_NE(core_.Listener(), nullptr);
  EXPECT_EQ(core_.Listener()->port(), server.ring()->PortNumber) << "the port comes from the ring";
  EXPECT_EQ(trace_,
            "FindWindow: OK\r\nOpenFileMapping OK\r\nRing folder: " + RingFolder() + "\r\nMapViewOfFile OK\r\n");

  ASSERT_TRUE(sender_.SendTo(core_.Listener()->port(), "hello"));
  ASSERT_TRUE(PumpUntil([&] { return server.notifications == 1; }));
  ASSERT_EQ(server.DrainLines().size(), 1u);

  // Refused until an exit is asked for; then listener, ring, settings.
  EXPECT_FALSE(core_.Close(kPlacement));
  EXPECT_NE(core_.Listener(), nullptr);
  core_.RequestExit();
  trace_.clear();
  ASSERT_TRUE(core_.Close(kPlacement));
  EXPECT_EQ(core_.Listener(), nullptr);
  EXPECT_FALSE(core_.RingMapped());
  EXPECT_EQ(trace_, "Datagrams dropped by the socket: 0\r\nLines dropped because the ring was full: 0\r\n");
  EXPECT_EQ(IniInt(ini_, "Top"), 30);
  EXPECT_EQ(IniInt(ini_, "Width"), 60);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(core_.ExitStatus(), receiver_exit::kNormal);
}

// Forwarding rides along: each datagram goes to the collector as it came,
// after its line; the counters go to the server before the port; the close
// gives the queue its last while and traces what it left.
TEST_F(ReceiverCoreTest, ForwardsEachDatagramAndReportsForwardingBeforeThePort) {
  FakeServer server;
  server.CreateRing(FreeUdpPort());
  QTcpServer collector;
  collector.setProxy(QNetworkProxy::NoProxy);
  ASSERT_TRUE(collector.listen(QHostAddress::LocalHost, 0));
  std::string got;
  QObject::connect(&collector, &QTcpServer::newConnection, &collector, [&] {
    QTcpSocket* socket = collector.nextPendingConnection();
    QObject::connect(socket, &QTcpSocket::readyRead, socket,
                     [&got, socket] { got += socket->readAll().toStdString(); });
  });
  Start("DebugLogMode=1\r\n");
  ForwardOptions forward;
  forward.host = "127.0.0.1";
  forward.port = collector.serverPort();
  core_.SetForwardOptions(forward);
  ASSERT_TRUE(core_.Activate());
  ASSERT_NE(core_.Forwarding(), nullptr);

  ASSERT_TRUE(sender_.SendTo(core_.Listener()->port(), std::string("<13>as\tit\0came", 15)));
  ASSERT_TRUE(PumpUntil([&] { return got.size() == 18; }));
  EXPECT_EQ(got, std::string("15 <13>as\tit\0came", 18));
  ASSERT_TRUE(PumpUntil([&] { return server.notifications >= 1; }));
  EXPECT_EQ(server.DrainLines().size(), 1u);

  using C = ReceiverCounter;
  const auto last = [&](C which) -> std::int64_t {
    for (auto it = server.counter_messages.rbegin(); it != server.counter_messages.rend(); ++it) {
      if (it->first == static_cast<std::uint64_t>(which)) return it->second;
    }
    return -1;
  };
  ASSERT_TRUE(PumpUntil(
      [&] { return last(C::ForwardSent) == 1 && server.counter_messages.back().first == std::uint64_t(C::Port); }));
  EXPECT_EQ(last(C::ForwardState), static_cast<std::int64_t>(ForwardState::Connected));
  EXPECT_EQ(last(C::ForwardError), 0);
  EXPECT_EQ(last(C::ForwardQueued), 0);
  EXPECT_EQ(last(C::ForwardQueueMax), 67108864);
  EXPECT_EQ(last(C::ForwardDropped), 0);

  core_.RequestExit();
  ASSERT_TRUE(core_.Close(kPlacement));
  EXPECT_EQ(core_.Forwarding(), nullptr);
  EXPECT_EQ(trace_.find("dropped at the close"), std::string::npos) << trace_;
}

TEST_F(ReceiverCoreTest, WhatForwardingLeftAtTheCloseIsTraced) {
  FakeServer server;
  server.CreateRing(FreeUdpPort());
  Start("DebugLogMode=1\r\n");
  ForwardOptions forward;
  forward.host = "127.0.0.1";
  forward.port = FreeUdpPort();  // as a TCP port: most likely nobody listens there
  forward.closeGrace = 50ms;
  core_.SetForwardOptions(forward);
  ASSERT_TRUE(core_.Activate());
  ASSERT_TRUE(sender_.SendTo(core_.Listener()->port(), "<13>one"));
  ASSERT_TRUE(sender_.SendTo(core_.Listener()->port(), "<13>two"));
  ASSERT_TRUE(PumpUntil([&] { return core_.Forwarding()->counters().queued == 14; }));
  core_.RequestExit();
  ASSERT_TRUE(core_.Close(kPlacement));
  EXPECT_NE(trace_.find(": 2 messages dropped at the close\r\n"), std::string::npos) << trace_;
  EXPECT_FALSE(core_.RingMapped());
}

// One notification stands for every line stored before the server's drain,
// so a burst is announced by a few; yet each line must reach a drain that a
// notification caused, also those that arrive while the server drains.
TEST_F(ReceiverCoreTest, ABurstIsAnnouncedByFewNotificationsAndEveryLineReachesTheServersDrain) {
  FakeServer server;
  server.CreateRing(FreeUdpPort());
  server.DrainAtEachNotification();
  Start("DebugLogMode=1\r\n");
  ASSERT_TRUE(core_.Activate());
  const std::uint16_t port = core_.Listener()->port();
  trace_.clear();
  // The server's first notifications each see one more datagram come in
  // while they are handled.
  constexpr int kBurst = 300;
  constexpr int kLate = 3;
  int late = 0;
  server.after_notification = [&] {
    if (late < kLate) {
      ASSERT_TRUE(sender_.SendTo(port, "late " + std::to_string(++late)));
    }
  };
  // All of them wait in the socket before the receiver reads the first.
  for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(sender_.SendTo(port, "burst " + std::to_string(i)));

  ASSERT_TRUE(PumpUntil([&] { return server.announced.size() >= kBurst + kLate; })) << server.announced.size();
  // Every notification sent has come back.
  ASSERT_TRUE(PumpUntil([&] {
    return Occurrences(trace_, "SendAsyncProc: OK\r\n") == Occurrences(trace_, "SendMessageCallback: OK\r\n");
  }));
  ASSERT_EQ(server.announced.size(), static_cast<size_t>(kBurst + kLate));
  const std::string portText = std::to_string(port);
  for (int i = 0; i < kBurst + kLate; ++i) {
    std::string payload;
    ASSERT_TRUE(SplitLine(server.announced[i], portText, payload));
    EXPECT_EQ(payload, i < kBurst ? "burst " + std::to_string(i) : "late " + std::to_string(i - kBurst + 1));
  }
  EXPECT_LT(server.notifications * 10, kBurst) << "about one notification per line";
  EXPECT_EQ(Occurrences(trace_, "SendMessageCallback: OK\r\n"), server.notifications);
  EXPECT_EQ(Occurrences(trace_, "SendMessageCallback: "), server.notifications) << "a failed send: " << trace_;
  EXPECT_EQ(core_.Listener()->kernel_drops(), 0u);
}

// Positions no server leaves (a crashed or confused process wrote them): the
// receiver stores nothing outside the ring, says so once on stderr, and
// stores lines again once the positions make sense.
TEST_F(ReceiverCoreTest, ImpossibleRingPositionsAreReportedOnceAndNothingIsStoredOutsideTheRing) {
  FakeServer server;
  server.CreateRing(FreeUdpPort());
  Start("");
  ASSERT_TRUE(core_.Activate());
  for (std::int32_t bad : {-1, FIFO_SIZE, std::numeric_limits<std::int32_t>::max()}) {
    server.ring()->RP2 = bad;
    server.ring()->WP = bad;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(sender_.SendTo(core_.Listener()->port(), "while broken"));
    ASSERT_TRUE(PumpUntil([&] { return server.notifications == 1; }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(server.ring()->WP, 0) << "the writer's own position is taken back into the ring";
    EXPECT_EQ(Occurrences(err, "positions were impossible"), bad == -1 ? 1 : 0) << err;
    server.notifications = 0;
  }

  // The server sets RP2 right at its next drain; the receiver stores again.
  server.ring()->RP2 = 0;
  ASSERT_TRUE(sender_.SendTo(core_.Listener()->port(), "after"));
  ASSERT_TRUE(PumpUntil([&] { return server.notifications == 1; }));
  const std::vector<std::string> lines = server.DrainLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(") after"), std::string::npos) << lines[0];
}

TEST_F(ReceiverCoreTest, TheServersCloseMessageAsksTheWindowToExit) {
  FakeServer server;
  server.CreateRing(FreeUdpPort());
  Start("");
  ASSERT_TRUE(core_.Activate());
  // The server sends WM_UDPRecv_Close from another process; here a thread of
  // the test stands in, since a window does not message itself.
  std::atomic<int> sent{-1};
  std::thread server_thread([&] {
    platform::Window window;
    platform::LRESULT result = 0;
    platform::Error err = platform::FindWindow(names::kReceiverClass, names::kReceiverCaption, window);
    if (err.ok()) err = platform::SendMessage(window, WM_UDPRecv_Close, 0, 0, result, std::chrono::seconds(10));
    sent = err.code();
  });
  // The answer is written from this thread's event loop.
  const bool answered = PumpUntil([&] { return sent != -1; });
  server_thread.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(exits_, 1);
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(closed_);
  EXPECT_EQ(core_.ExitStatus(), receiver_exit::kNormal);
}

struct NothingToReceiveCase {
  const char* name;
  bool ring;  // false: no ring; true: a ring whose port is held by another socket
  std::vector<Message> messages;
  int exitStatus;
};

void PrintTo(const NothingToReceiveCase& c, std::ostream* os) { *os << c.name; }

class ReceiverCoreNothingToReceiveTest : public ReceiverCoreTest,
                                         public ::testing::WithParamInterface<NothingToReceiveCase> {};

// A receiver that cannot receive ends at once, with the reason as its exit
// status; a hidden one that stayed would only hold the window's name.
TEST_P(ReceiverCoreNothingToReceiveTest, EndsAsByExitWithTheReasonAsExitStatus) {
  FakeServer server;
  UdpSocket holder;
  if (GetParam().ring) server.CreateRing(holder.port());
  Start("");
  EXPECT_FALSE(core_.Activate());
  EXPECT_EQ(exits_, 1);
  EXPECT_TRUE(closed_);
  EXPECT_EQ(core_.Listener(), nullptr);
  EXPECT_FALSE(core_.RingMapped());
  EXPECT_EQ(core_.ExitStatus(), GetParam().exitStatus);
  std::vector<Message> expected = GetParam().messages;
  for (Message& m : expected) {
    if (m.text == Receiver::kRingMessage) m.text += "\n" + NoRingReason();
  }
  EXPECT_EQ(messages_, expected);
  EXPECT_EQ(IniInt(ini_, "Top"), 30) << "the settings were not saved";
}

INSTANTIATE_TEST_SUITE_P(
    Receiver, ReceiverCoreNothingToReceiveTest,
    ::testing::Values(
        // Only a server could have started it: the message also goes to stderr for one who did by hand.
        NothingToReceiveCase{"NoRing", false, {{Receiver::kRingMessage, true}}, receiver_exit::kNoRing},
        // The server that started it shows the bind's error, read from the exit status.
        NothingToReceiveCase{"PortTaken", true, {}, receiver_exit::ListenExitCode(EADDRINUSE)}),
    [](const auto& info) { return std::string(info.param.name); });

// The server's window goes (its server killed): the receiver stays, stores
// what comes, and tells nobody; a new server's window gets the waiting line
// announced and the counters at once, and the lines after it as before.
TEST_F(ReceiverCoreTest, OrphanKeepsStoringAndTheNextServerGetsTheWaitingLinesAtOnce) {
  FakeServer server;
  server.CreateRing(FreeUdpPort());
  Start("DebugLogMode=1\r\n");
  ASSERT_TRUE(core_.Activate());
  const std::uint16_t port = core_.Listener()->port();
  ASSERT_TRUE(PumpUntil([&] { return !server.counter_messages.empty(); }));
  EXPECT_FALSE(core_.Orphaned());

  server.CloseWindow();
  ASSERT_TRUE(PumpUntil([&] { return core_.Orphaned(); }));
  ASSERT_TRUE(sender_.SendTo(port, "while orphaned"));
  ASSERT_TRUE(PumpUntil([&] { return PendingLog(*server.ring()) > 0; }));
  EXPECT_EQ(exits_, 0);
  EXPECT_NE(core_.Listener(), nullptr);
  EXPECT_EQ(server.notifications, 0);

  const std::size_t reports = server.counter_messages.size();
  server.OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return server.notifications == 1; }));
  EXPECT_FALSE(core_.Orphaned());
  std::vector<std::string> lines = server.DrainLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(") while orphaned"), std::string::npos) << lines[0];
  ASSERT_TRUE(PumpUntil([&] {
    return server.counter_messages.size() > reports &&
           server.counter_messages.back().first == static_cast<std::uint64_t>(ReceiverCounter::Port);
  }));
  const std::size_t gone = trace_.find("Server window gone: orphaned\r\n");
  ASSERT_NE(gone, std::string::npos) << trace_;
  EXPECT_NE(trace_.find("Server window found: attached\r\n", gone), std::string::npos) << trace_;

  ASSERT_TRUE(sender_.SendTo(port, "after"));
  ASSERT_TRUE(PumpUntil([&] { return server.notifications == 2; }));
  lines = server.DrainLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(") after"), std::string::npos) << lines[0];
  EXPECT_EQ(exits_, 0);
}

}  // namespace
