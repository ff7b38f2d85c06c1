// A killed veltrad's receiver goes on receiving, and the next start takes it
// over without a gap in listening: numbered lines stream in over loopback
// (UDP, or TCP connections that stay open) at a steady rate while the server
// is killed, with a notification on its way to it, and a new one starts a
// while later. The receiver's process stays the same, and every line reaches
// the day file once, in order. With other settings the next start replaces
// the orphan instead; a receiver taken over that ends is noticed, and the
// server starts its own.
//
// The rate and the gap are the fixture's: VELTRAD_TAKEOVER_RATE (lines a
// second, all streams together) and VELTRAD_TAKEOVER_GAP_MS change them for a
// run. The defaults, 20,000 lines a second and a new server 15 s after the
// kill, are more than the ring holds (about 50 bytes a line): the orphan
// goes on into the overflow spool, and the next server writes both.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <QProcess>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "paced_sender.h"
#include "platform/unique_fd.h"
#include "receiver_test_support.h"
#include "server_program_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace receiver_test;
using namespace server_program;
using namespace std::chrono_literals;

struct Pace {
  int linesPerSecond = 20'000;
  std::chrono::milliseconds gap = 15s;  // from the kill to the next start
};

Pace PaceOfThisRun() {
  Pace pace;
  if (const char* rate = std::getenv("VELTRAD_TAKEOVER_RATE")) pace.linesPerSecond = std::atoi(rate);
  if (const char* gap = std::getenv("VELTRAD_TAKEOVER_GAP_MS")) pace.gap = std::chrono::milliseconds(std::atoi(gap));
  return pace;
}

enum class Transport { Udp, Tcp };

void PrintTo(Transport transport, std::ostream* out) { *out << (transport == Transport::Udp ? "Udp" : "Tcp"); }

// Sends "<prefix>=0000000", "<prefix>=0000001", ... to 127.0.0.1:`port` from
// a thread of its own, `linesPerSecond` of them a second on average, until
// Stop: a datagram each, or LF-ended lines over one TCP connection that
// stays open throughout.
class PacedStream {
 public:
  PacedStream(Transport transport, std::uint16_t port, std::string prefix, int linesPerSecond)
      : transport_(transport), port_(port), prefix_(std::move(prefix)), connected_(Connect()) {
    // A stream that could not connect sends nothing.
    if (connected_) sender_.emplace(linesPerSecond, [this](int n) { return Send(n); });
  }

  void Stop() {
    if (sender_) sender_->Stop();
  }
  bool Connected() const { return connected_; }
  // The numbers 0 .. Sent() - 1 have gone out.
  int Sent() const { return sender_ ? sender_->Sent() : 0; }
  // Sends the kernel did not take whole (none are expected on loopback).
  int Failures() const { return sender_ ? sender_->Failures() : 0; }
  const std::string& Prefix() const { return prefix_; }
  std::uint16_t Port() const { return port_; }
  std::string Payload(int n) const {
    char number[16];
    std::snprintf(number, sizeof number, "=%07d", n);
    return prefix_ + number;
  }

 private:
  // Over TCP, the connection; true for UDP.
  bool Connect() {
    if (transport_ == Transport::Udp) return true;
    tcp_ = platform::UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A receiver that holds the stream back for long fails the send, not the test's end.
    const timeval limit{.tv_sec = 10, .tv_usec = 0};
    setsockopt(tcp_.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(tcp_.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }

  bool Send(int n) {
    const std::string payload = Payload(n);
    if (transport_ == Transport::Udp) return udp_.SendTo(port_, payload);
    const std::string line = payload + "\n";
    return send(tcp_.get(), line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  }

  const Transport transport_;
  const std::uint16_t port_;
  const std::string prefix_;
  const UdpSocket udp_;
  platform::UniqueFd tcp_;
  const bool connected_;
  std::optional<PacedSender> sender_;  // last: it sends once everything else is there
};

// Among `lines`, those of `stream`: each a whole line naming its port, its
// numbers 0 .. Sent() - 1 each once and in order.
::testing::AssertionResult EveryLineOnceInOrder(const std::vector<std::string>& lines, const PacedStream& stream,
                                                int& found) {
  int next = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string payload;
    if (!SplitLine(lines[i], std::to_string(stream.Port()), payload) || !payload.starts_with(stream.Prefix() + "=")) {
      continue;
    }
    if (payload != stream.Payload(next)) {
      return ::testing::AssertionFailure()
             << "line " << i << " is " << payload << ", " << stream.Payload(next) << " expected";
    }
    ++next;
  }
  found = next;
  if (next != stream.Sent()) {
    return ::testing::AssertionFailure() << stream.Prefix() << ": " << next << " of " << stream.Sent() << " lines";
  }
  return ::testing::AssertionSuccess();
}

class ServerTakeoverTest : public ServerProgramTest {
 protected:
  // The last `size` bytes the receiver stored before WP, read from outside
  // (the ring may have wrapped).
  std::string RingTail(std::size_t size) const {
    std::ifstream file(ShmPath(), std::ios::binary);
    std::int32_t wp = 0;
    if (!file.read(reinterpret_cast<char*>(&wp), sizeof wp) || wp < 0 || wp >= FIFO_SIZE) return {};
    // Data[begin, wp), begun before the end of Data when it wraps.
    const auto count = static_cast<std::int32_t>(std::min<std::size_t>(size, FIFO_SIZE - 1));
    const std::int32_t begin = (wp - count + FIFO_SIZE) % FIFO_SIZE;
    std::string tail(static_cast<std::size_t>(count), '\0');
    const std::int32_t first = std::min(count, FIFO_SIZE - begin);
    file.seekg(static_cast<std::streamoff>(offsetof(TMMFIFO, Data) + begin));
    if (!file.read(tail.data(), first)) return {};
    file.seekg(static_cast<std::streamoff>(offsetof(TMMFIFO, Data)));
    if (!file.read(tail.data() + first, count - first)) return {};
    return tail;
  }
  std::int32_t RingWP() const {
    std::ifstream file(ShmPath(), std::ios::binary);
    std::int32_t wp = -1;
    file.read(reinterpret_cast<char*>(&wp), sizeof wp);
    return wp;
  }
  // The ring holds, among its last 4 MB, the line each stream had sent
  // last at the call.
  bool RingHoldsTheLastLines(const std::vector<std::unique_ptr<PacedStream>>& streams) {
    std::vector<std::string> lasts;
    for (const auto& stream : streams) {
      if (stream->Sent() > 0) lasts.push_back(") " + stream->Payload(stream->Sent() - 1) + "\r\n");
    }
    return PumpUntil([&] {
      const std::string tail = RingTail(4 << 20);
      return std::all_of(lasts.begin(), lasts.end(),
                         [&](const std::string& last) { return tail.find(last) != std::string::npos; });
    });
  }

  // Stops the server first, so that the receiver's notification of what it
  // stores next stays on its way, unanswered; then kills it.
  void KillTheServerWithANotificationOnItsWay() {
    const auto pid = static_cast<pid_t>(server_process_.processId());
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    const std::int32_t wp = RingWP();
    ASSERT_TRUE(sender_.SendTo(port_, "to a stopped server"));
    ASSERT_TRUE(PumpUntil([&] { return RingWP() != wp; }));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(PumpUntil([&] { return server_process_.state() == QProcess::NotRunning; }));
  }
  void KillTheServer() {
    ASSERT_EQ(kill(static_cast<pid_t>(server_process_.processId()), SIGKILL), 0);
    ASSERT_TRUE(PumpUntil([&] { return server_process_.state() == QProcess::NotRunning; }));
  }

  bool TookOver(int receiver) {
    return PumpUntil([&] {
      return Stderr().find("veltrad: took over the veltrad_rp (process " + std::to_string(receiver) + ")") !=
             std::string::npos;
    });
  }

  const Pace pace_ = PaceOfThisRun();
};

class ServerTakeoverStreamTest : public ServerTakeoverTest, public ::testing::WithParamInterface<Transport> {};

TEST_P(ServerTakeoverStreamTest, KilledServersReceiverIsTakenOverAndEveryLineReachesTheFileOnce) {
  const bool tcp = GetParam() == Transport::Tcp;
  const std::uint16_t tcpPort = FreeTcpPort();
  WriteIni(tcp ? "TcpReceive=1\r\nTcpPortNumber=" + std::to_string(tcpPort) + "\r\n" : "");
  StartAndWaitForTheReceiver();
  const std::vector<int> receiver = ProcessesOf(receiver_);
  ASSERT_EQ(receiver.size(), 1u);

  std::vector<std::unique_ptr<PacedStream>> streams;
  if (tcp) {
    // Two connections, each its own numbers; the listener may come a moment after UDP.
    for (const char* prefix : {"a", "b"}) {
      ASSERT_TRUE(PumpUntil([&] {
        auto stream = std::make_unique<PacedStream>(Transport::Tcp, tcpPort, prefix, pace_.linesPerSecond / 2);
        if (!stream->Connected()) return false;
        streams.push_back(std::move(stream));
        return true;
      }));
    }
  } else {
    streams.push_back(std::make_unique<PacedStream>(Transport::Udp, port_, "n", pace_.linesPerSecond));
  }
  ASSERT_TRUE(PumpUntil([&] { return streams.back()->Sent() >= 100; }));
  ASSERT_TRUE(RingHoldsTheLastLines(streams));

  KillTheServerWithANotificationOnItsWay();
  if (HasFatalFailure()) return;
  // Nobody drains meanwhile; the receiver receives on.
  PumpUntil([] { return false; }, pace_.gap);
  ASSERT_EQ(ProcessesOf(receiver_), receiver);
  // At the default pace the ring ran full: the rest went to the overflow
  // spool, whose folder its first line made.
  const Pace usual;
  if (pace_.linesPerSecond >= usual.linesPerSecond && pace_.gap >= usual.gap) {
    EXPECT_TRUE(fs::exists(bin_ / "spool")) << "the spool was not used";
  }

  QProcess next;
  Start(next);
  ASSERT_TRUE(TookOver(receiver[0])) << Stderr();
  // Half a second of lines with the new server, then the end.
  const int until = streams.back()->Sent() + pace_.linesPerSecond / 2 / static_cast<int>(streams.size());
  ASSERT_TRUE(PumpUntil([&] { return streams.back()->Sent() >= until; }));
  for (const auto& stream : streams) {
    stream->Stop();
    EXPECT_EQ(stream->Failures(), 0) << stream->Prefix();
  }
  ASSERT_TRUE(RingHoldsTheLastLines(streams));
  EXPECT_EQ(ProcessesOf(receiver_), receiver) << "the receiver was never replaced";
  EXPECT_EQ(Terminate(next), 0);
  EXPECT_TRUE(PumpUntil([&] { return ProcessesOf(receiver_).empty(); }));

  const std::vector<std::string> lines = LogLines();
  std::size_t all = 1;  // the line sent to the stopped server
  for (const auto& stream : streams) {
    int found = 0;
    EXPECT_TRUE(EveryLineOnceInOrder(lines, *stream, found));
    all += static_cast<std::size_t>(found);
  }
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.ends_with(") to a stopped server"); }),
            1);
  EXPECT_EQ(lines.size(), all);
  EXPECT_EQ(Messages(), "");
}

INSTANTIATE_TEST_SUITE_P(Transports, ServerTakeoverStreamTest, ::testing::Values(Transport::Udp, Transport::Tcp),
                         [](const auto& info) { return info.param == Transport::Udp ? "Udp" : "Tcp"; });

// What the next start changes in the receiver's settings.
struct OtherSettings {
  const char* name;
  bool otherPort;  // another UDP port (the ring's PortNumber)
  bool tcp;        // TCP switched on: another command line
};

void PrintTo(const OtherSettings& other, std::ostream* out) { *out << other.name; }

class ServerReplaceTest : public ServerTakeoverTest, public ::testing::WithParamInterface<OtherSettings> {};

// Another port or other arguments make another receiver: the orphan is
// closed, what it stored is written once, and the new one listens.
TEST_P(ServerReplaceTest, NextStartWithOtherSettingsReplacesTheOrphanAndWritesWhatItStored) {
  WriteIni("");
  StartAndWaitForTheReceiver();
  const std::vector<int> orphan = ProcessesOf(receiver_);
  ASSERT_EQ(orphan.size(), 1u);
  ASSERT_TRUE(sender_.SendTo(port_, "before the kill"));
  ASSERT_TRUE(RingHolds(1));
  KillTheServer();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(sender_.SendTo(port_, "while orphaned"));
  ASSERT_TRUE(RingHolds(2));

  const std::uint16_t other = GetParam().otherPort ? FreeUdpPort() : port_;
  WriteFile(ini_,
            "[Setup]\r\nPortNumber=" + std::to_string(other) + "\r\nLogSaveFolder=" + logs_.string() + "\r\n" +
                (GetParam().tcp ? "TcpReceive=1\r\nTcpPortNumber=" + std::to_string(FreeTcpPort()) + "\r\n" : ""));
  QProcess next;
  Start(next);
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<int> now = ProcessesOf(receiver_);
    return now.size() == 1 && now != orphan && UdpPortBound(other);
  })) << Stderr();
  if (other != port_) {
    EXPECT_FALSE(UdpPortBound(port_));
  }
  ASSERT_TRUE(sender_.SendTo(other, "after"));
  ASSERT_TRUE(RingHolds(3));
  EXPECT_EQ(Terminate(next), 0);

  EXPECT_EQ(LogLinesAfterStamps(),
            (std::vector<std::string>{LineAfterStamp(port_, "before the kill"), LineAfterStamp(port_, "while orphaned"),
                                      LineAfterStamp(other, "after")}));
  const std::string err = Stderr();
  EXPECT_NE(err.find("veltrad: the veltrad_rp that an earlier veltrad left running has other settings: it is "
                     "replaced\nveltrad: closed the veltrad_rp that an earlier veltrad left running\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("took over"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Settings, ServerReplaceTest,
                         ::testing::Values(OtherSettings{"OtherPort", true, false},
                                           OtherSettings{"TcpSwitchedOn", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A receiver whose ring lost its name (a killed server's, then removed by
// hand) writes where no server can read: it ends by itself, or the next
// start, which makes a new ring, closes it; either way the server starts its own.
TEST_F(ServerTakeoverTest, AReceiverOfARingWhoseNameIsGoneIsClosedAndTheServerStartsItsOwn) {
  WriteIni("");
  StartAndWaitForTheReceiver();
  const std::vector<int> orphan = ProcessesOf(receiver_);
  ASSERT_EQ(orphan.size(), 1u);
  KillTheServer();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(fs::remove(ShmPath()));

  QProcess next;
  Start(next);
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<int> now = ProcessesOf(receiver_);
    return now.size() == 1 && now != orphan && UdpPortBound(port_);
  })) << Stderr();
  // Whichever comes first: the orphan sees its ring's name gone at its next
  // look for a server, the next start finds it still running.
  EXPECT_TRUE(Stderr().find("veltrad: closed a veltrad_rp that wrote a receive ring no longer there\n") !=
                  std::string::npos ||
              Stderr().find("veltrad_rp: the receive ring was removed while no veltrad ran") != std::string::npos)
      << Stderr();
  ASSERT_TRUE(sender_.SendTo(port_, "to the new ring"));
  ASSERT_TRUE(RingHolds(1));
  EXPECT_EQ(Terminate(next), 0);
  EXPECT_EQ(LogLinesAfterStamps(), (std::vector<std::string>{LineAfterStamp(port_, "to the new ring")}));
}

// The receiver taken over is not the server's child: its end is seen when
// its mark goes, said, and a receiver of the server's own takes its place.
TEST_F(ServerTakeoverTest, AReceiverTakenOverThatEndsIsToldAndTheServerStartsItsOwn) {
  WriteIni("");
  StartAndWaitForTheReceiver();
  const std::vector<int> orphan = ProcessesOf(receiver_);
  ASSERT_EQ(orphan.size(), 1u);
  KillTheServer();
  if (HasFatalFailure()) return;
  QProcess next;
  Start(next);
  ASSERT_TRUE(TookOver(orphan[0])) << Stderr();

  ASSERT_EQ(kill(orphan[0], SIGKILL), 0);
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<int> now = ProcessesOf(receiver_);
    return now.size() == 1 && now != orphan && UdpPortBound(port_);
  })) << Stderr();
  EXPECT_NE(Stderr().find("veltrad: veltrad_rp (process " + std::to_string(orphan[0]) +
                          "), which an earlier veltrad left running, has ended.\n"),
            std::string::npos)
      << Stderr();
  ASSERT_TRUE(sender_.SendTo(port_, "to its own"));
  ASSERT_TRUE(RingHolds(1));
  EXPECT_EQ(Terminate(next), 0);
  EXPECT_EQ(LogLinesAfterStamps(), (std::vector<std::string>{LineAfterStamp(port_, "to its own")}));
}

}  // namespace
