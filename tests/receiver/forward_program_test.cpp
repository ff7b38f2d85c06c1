// The real veltrad_rp forwarding what it receives to a real collector: a
// private rsyslogd (scripts/rsyslog_peer.sh; its own config and work folder,
// never the system's service) with UDP, TCP and TLS inputs on loopback, each
// writing the raw messages it gets into a file of its own. The test stands in
// for the server (window and ring) and sends the receiver real datagrams.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/syslog/receiver_counters.h"
#include "platform/unique_fd.h"
#include "receiver_program_fixture.h"
#include "receiver_test_support.h"

namespace {

using namespace receiver_test;

// The messages of a run: mostly with a PRI, every tenth without one, and
// some bytes beyond ASCII, which go as they came.
std::vector<std::string> Messages(const std::string& tag, int n) {
  std::vector<std::string> all;
  for (int i = 1; i <= n; ++i) {
    all.push_back(i % 10 == 0 ? tag + " without a header " + std::to_string(i)
                              : "<134>" + tag + ": message \xC3\xA9 " + std::to_string(i));
  }
  return all;
}

class ForwardProgramTest : public ReceiverProgramTest {
 protected:
  void SetUp() override {
    ReceiverProgramTest::SetUp();
    rsyslogd_ = std::getenv("RSYSLOGD") != nullptr ? std::getenv("RSYSLOGD") : "";
    moddir_ = std::getenv("RSYSLOG_MODDIR") != nullptr ? std::getenv("RSYSLOG_MODDIR") : "";
    if (rsyslogd_.empty() || moddir_.empty() || access(rsyslogd_.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "no RSYSLOGD and RSYSLOG_MODDIR (scripts/rsyslog_peer.sh prints them)";
    }
    if (!Installed(QStringLiteral("openssl"))) GTEST_SKIP() << "no openssl";
    // The collector's certificate, for 127.0.0.1; it is its own CA.
    ASSERT_EQ(RunProgram(QStringLiteral("openssl"),
                         {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                          "-keyout", QString::fromStdString(key_), "-out", QString::fromStdString(cert_), "-subj",
                          "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-days", "2"},
                         ""),
              0);
    ASSERT_EQ(chmod(key_.c_str(), 0600), 0);
    udpPort_ = FreeUdpPort();
    tcpPort_ = FreeTcpPort();
    do {
      tlsPort_ = FreeTcpPort();
    } while (tlsPort_ == tcpPort_);
    fs::create_directory(work_rsyslog_);
    WriteFile(conf_, "global(workDirectory=\"" + work_rsyslog_ + "\" defaultNetstreamDriverCAFile=\"" + cert_ +
                         "\" defaultNetstreamDriverCertFile=\"" + cert_ + "\" defaultNetstreamDriverKeyFile=\"" + key_ +
                         "\")\n"
                         "module(load=\"imudp\")\n"
                         "module(load=\"imtcp\")\n"
                         "template(name=\"raw\" type=\"string\" string=\"%rawmsg%\\n\")\n"
                         "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" +
                         std::to_string(udpPort_) +
                         "\" ruleset=\"udp\")\n"
                         "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" +
                         std::to_string(tcpPort_) +
                         "\" ruleset=\"tcp\")\n"
                         "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" +
                         std::to_string(tlsPort_) +
                         "\" ruleset=\"tls\" streamDriver.name=\"gtls\" streamDriver.mode=\"1\""
                         " streamDriver.authMode=\"anon\")\n"
                         "ruleset(name=\"udp\") { action(type=\"omfile\" file=\"" +
                         Received("udp") +
                         "\" template=\"raw\") }\n"
                         "ruleset(name=\"tcp\") { action(type=\"omfile\" file=\"" +
                         Received("tcp") +
                         "\" template=\"raw\") }\n"
                         "ruleset(name=\"tls\") { action(type=\"omfile\" file=\"" +
                         Received("tls") + "\" template=\"raw\") }\n");
  }

  void TearDown() override {
    if (HasFailure())
      std::cerr << "rsyslogd: " << ReadFile(collectorErrors_) << "\nreceiver trace: " << ReadFile(trace_);
    ReceiverProgramTest::TearDown();
  }

  std::string Received(const std::string& transport) const { return work_rsyslog_ + "/" + transport + ".log"; }

  void StartCollector() {
    others_.push_back(
        StartPeer({rsyslogd_, "-n", "-f", conf_, "-i", tmp_.file("rsyslog.pid"), "-M", moddir_}, collectorErrors_));
    collector_ = &others_.back();
    ASSERT_GT(*collector_, 0);
    const bool listening = PumpUntil([&] {
      if (waitpid(*collector_, nullptr, WNOHANG) == *collector_) *collector_ = 0;
      return *collector_ == 0 || (Accepting(tcpPort_) && Accepting(tlsPort_));
    });
    ASSERT_TRUE(listening && *collector_ != 0) << "rsyslogd never listened: " << ReadFile(collectorErrors_);
  }

  void StopCollector() {
    kill(*collector_, SIGTERM);
    ASSERT_EQ(WaitForExit(*collector_), 0) << ReadFile(collectorErrors_);
  }

  // Starts the receiver forwarding to the collector over `transport`, with
  // `extra` options, and waits until it listens.
  void StartForwarding(FakeServer& server, const std::string& transport, std::vector<std::string> extra = {}) {
    const std::uint16_t to = transport == "udp" ? udpPort_ : transport == "tcp" ? tcpPort_ : tlsPort_;
    args_ = {"--forward-host", "127.0.0.1", "--forward-port", std::to_string(to), "--forward-transport", transport};
    if (transport == "tls") args_.insert(args_.end(), {"--forward-ca", cert_});
    args_.insert(args_.end(), extra.begin(), extra.end());
    receiverPort_ = FreeUdpPort();
    server.CreateRing(receiverPort_);
    WriteIni("DebugLogMode=2\r\n");
    StartReceiver();
    WaitUntilListening(server, receiverPort_);
  }

  // Sends the messages to the receiver, and waits until every one is a line
  // in the ring: the local path has them all, whatever forwarding does.
  void Send(FakeServer& server, const std::vector<std::string>& messages) {
    std::size_t lines = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      ASSERT_TRUE(sender_.SendTo(receiverPort_, messages[i]));
      // A pause now and then keeps the loopback buffers from overflowing.
      if (i % 100 == 99) {
        ASSERT_TRUE(PumpUntil([&] {
          lines += server.DrainLines().size();
          return lines == i + 1;
        })) << lines
            << " lines after " << i + 1 << " datagrams";
      }
    }
    ASSERT_TRUE(PumpUntil([&] {
      lines += server.DrainLines().size();
      return lines == messages.size();
    })) << lines
        << " lines for " << messages.size() << " datagrams";
  }

  // The collector's file as lines, once it holds `n` of them (or at the deadline).
  std::vector<std::string> Collected(const std::string& transport, std::size_t n,
                                     std::chrono::milliseconds timeout = 60s) {
    std::vector<std::string> lines;
    PumpUntil(
        [&] {
          lines.clear();
          // The pings that found the receiver listening go on like any other datagram.
          for (std::string& line : SplitText(ReadFile(Received(transport)))) {
            if (!IsPing(line)) lines.push_back(std::move(line));
          }
          return lines.size() >= n;
        },
        timeout);
    return lines;
  }

  // A ping, as it came or under a header.
  static bool IsPing(const std::string& line) {
    return line == "ping" || line == "last ping" || line.ends_with(" - - - - ping") ||
           line.ends_with(" - - - - last ping");
  }
  std::uint64_t PingsCollected(const std::string& transport) const {
    std::uint64_t n = 0;
    for (const std::string& line : SplitText(ReadFile(Received(transport)))) n += IsPing(line) ? 1 : 0;
    return n;
  }

  static std::vector<std::string> SplitText(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      if (end == std::string::npos) break;
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  // Forwarding's counters as the receiver last reported them.
  static ForwardCounters Reported(const FakeServer& server) {
    ForwardCounters forward;
    for (const auto& [which, value] : server.counter_messages) {
      [[maybe_unused]] const bool taken = TakeForwardCounter(forward, which, value);
    }
    return forward;
  }

  // The options of a disk queue in spool_ of `bytes`, beside a queue in
  // memory of `memoryBytes`.
  std::vector<std::string> DiskOptions(std::uint64_t bytes, std::uint64_t memoryBytes = 1 << 20) const {
    return {"--forward-spool-dir",      spool_, "--forward-spool-bytes", std::to_string(bytes), "--forward-queue-bytes",
            std::to_string(memoryBytes)};
  }

  // Closes the receiver as the server does; the time it took.
  std::chrono::milliseconds CloseReceiver() {
    const auto start = std::chrono::steady_clock::now();
    LRESULT result = -1;
    EXPECT_TRUE(Succeeded(SendToReceiver(WM_UDPRecv_Close, result)));
    EXPECT_EQ(WaitForExit(pid_), 0) << ReadFile(stderr_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  std::string rsyslogd_;
  std::string moddir_;
  std::string spool_ = tmp_.file("state/forward");
  std::string work_rsyslog_ = tmp_.file("rsyslog");
  std::string conf_ = tmp_.file("rsyslog.conf");
  std::string cert_ = tmp_.file("collector.pem");
  std::string key_ = tmp_.file("collector.key");
  std::string collectorErrors_ = tmp_.file("rsyslog.stderr");
  std::uint16_t udpPort_ = 0;
  std::uint16_t tcpPort_ = 0;
  std::uint16_t tlsPort_ = 0;
  std::uint16_t receiverPort_ = 0;
  pid_t* collector_ = nullptr;
};

struct Way {
  const char* transport;
  bool addHeader;
};

void PrintTo(const Way& w, std::ostream* os) { *os << w.transport << (w.addHeader ? " with headers" : ""); }

class ForwardEveryWayTest : public ForwardProgramTest, public ::testing::WithParamInterface<Way> {};

// Every message once, in order, with its own bytes; one without a PRI as it
// came, or under an RFC 5424 header naming its sender when that is asked for.
TEST_P(ForwardEveryWayTest, EveryMessageArrivesOnceInOrderByteForByte) {
  const Way way = GetParam();
  StartCollector();
  FakeServer server;
  StartForwarding(server, way.transport, {"--forward-add-header", way.addHeader ? "yes" : "no"});
  const std::vector<std::string> sent = Messages(way.transport, 500);
  Send(server, sent);

  const std::vector<std::string> got = Collected(way.transport, sent.size());
  ASSERT_EQ(got.size(), sent.size());
  const std::regex header(
      R"(<13>1 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}(?:[+-]\d\d:\d\d|Z) 127\.0\.0\.1 - - - - (.*))");
  for (std::size_t i = 0; i < sent.size(); ++i) {
    std::smatch wrapped;
    if (way.addHeader && !sent[i].starts_with("<")) {
      ASSERT_TRUE(std::regex_match(got[i], wrapped, header)) << got[i];
      EXPECT_EQ(wrapped[1], sent[i]);
    } else {
      EXPECT_EQ(got[i], sent[i]) << "message " << i + 1;
    }
  }
  const ForwardCounters reported = Reported(server);
  EXPECT_EQ(reported.dropped, 0u);
  StopCollector();
}

INSTANTIATE_TEST_SUITE_P(Transports, ForwardEveryWayTest,
                         ::testing::Values(Way{"udp", false}, Way{"tcp", false}, Way{"tls", true}),
                         [](const ::testing::TestParamInfo<Way>& info) {
                           return std::string(info.param.transport) + (info.param.addHeader ? "WithHeaders" : "");
                         });

// The collector goes away for a while: what the receiver gets meanwhile waits
// and arrives once it is back, after what came before, nothing twice; with a
// disk queue too, where what waits goes to disk and what the broken
// connection held goes back in front of it.
class CollectorAwayTest : public ForwardProgramTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CollectorAwayTest, CollectorStoppedAndStartedAgainLosesNothing) {
  StartCollector();
  FakeServer server;
  StartForwarding(server, "tcp", GetParam() ? DiskOptions(64 << 20) : std::vector<std::string>{});
  const std::vector<std::string> before = Messages("before", 200);
  Send(server, before);
  ASSERT_EQ(Collected("tcp", before.size()).size(), before.size());
  const std::uint64_t pings = PingsCollected("tcp");

  StopCollector();
  // The receiver notices the collector's end before it sends more.
  ASSERT_TRUE(
      PumpUntil([&] { return Reported(server).state == static_cast<std::uint64_t>(ForwardState::Waiting); }, 10s))
      << "state " << Reported(server).state;
  const std::vector<std::string> meanwhile = Messages("meanwhile", 300);
  Send(server, meanwhile);
  ASSERT_TRUE(PumpUntil([&] { return Reported(server).queued > 0 || Reported(server).diskQueued > 0; }, 5s));

  StartCollector();
  std::vector<std::string> all = before;
  all.insert(all.end(), meanwhile.begin(), meanwhile.end());
  EXPECT_EQ(Collected("tcp", all.size()), all);
  ASSERT_TRUE(PumpUntil([&] { return Reported(server).queued == 0 && Reported(server).diskQueued == 0; }, 5s));
  EXPECT_EQ(Reported(server).dropped, 0u);
  EXPECT_EQ(Reported(server).sent, pings + all.size());
  StopCollector();
}

INSTANTIATE_TEST_SUITE_P(Queues, CollectorAwayTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "InMemoryAndOnDisk" : "InMemory";
});

// With the collector down and a bound of 1000 bytes, ten messages of 100
// bytes wait; each one after them is dropped and counted. The ten arrive
// when the collector is back.
TEST_F(ForwardProgramTest, OverflowIsCountedExactlyWhenTheBoundIsSmall) {
  StartCollector();
  FakeServer server;
  StartForwarding(server, "tcp", {"--forward-queue-bytes", "1000"});
  // The pings are gone before the collector goes: the queue starts empty.
  ASSERT_TRUE(PumpUntil([&] { return Reported(server).sent > 0 && Reported(server).queued == 0; }, 10s));
  const std::uint64_t pings = Reported(server).sent;
  StopCollector();
  ASSERT_TRUE(
      PumpUntil([&] { return Reported(server).state == static_cast<std::uint64_t>(ForwardState::Waiting); }, 10s));
  std::vector<std::string> sent;
  for (int i = 1; i <= 50; ++i) {
    std::string message = "<13>queued " + std::to_string(i) + " ";
    message.resize(100, 'x');
    sent.push_back(message);
  }
  Send(server, sent);
  ASSERT_TRUE(PumpUntil([&] { return Reported(server).dropped == 40; }, 5s)) << Reported(server).dropped;
  EXPECT_EQ(Reported(server).queued, 1000u);
  EXPECT_EQ(Reported(server).queueMax, 1000u);
  EXPECT_NE(ReadFile(trace_).find("forward queue full"), std::string::npos) << ReadFile(trace_);

  StartCollector();
  EXPECT_EQ(Collected("tcp", 10), std::vector<std::string>(sent.begin(), sent.begin() + 10));
  ASSERT_TRUE(PumpUntil([&] { return Reported(server).sent == pings + 10; }, 10s));
  EXPECT_EQ(Reported(server).dropped, 40u);
  StopCollector();
}

// A collector that takes the connection and never reads: the receiver goes
// on receiving into the ring at full pace, the queue fills to its bound and
// what does not fit is counted.
TEST_F(ForwardProgramTest, CollectorThatNeverReadsDoesNotHoldTheReceiverBack) {
  // Listening, never accepting: the kernel completes the connection and
  // buffers what comes until its window closes.
  const platform::UniqueFd deaf(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(deaf.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(deaf.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(listen(deaf.get(), 1), 0);
  tcpPort_ = ntohs(address.sin_port);

  FakeServer server;
  constexpr std::uint64_t kBound = 256 * 1024;
  StartForwarding(server, "tcp", {"--forward-queue-bytes", std::to_string(kBound)});
  std::vector<std::string> sent;
  std::string filler(900, 'f');
  for (int i = 1; i <= 20'000; ++i) sent.push_back("<13>flood " + std::to_string(i) + " " + filler);
  Send(server, sent);  // every line in the ring

  ASSERT_TRUE(PumpUntil([&] { return Reported(server).dropped > 0 && Reported(server).sent > 0; }, 10s));
  const ForwardCounters reported = Reported(server);
  EXPECT_EQ(reported.state, static_cast<std::uint64_t>(ForwardState::Connected));
  EXPECT_LE(reported.queued, kBound);
  EXPECT_GT(reported.queued, kBound - 1000) << "the queue is full";
  EXPECT_LE(reported.sent + reported.dropped, sent.size());
  EXPECT_NE(ReadFile(trace_).find("forward queue full"), std::string::npos);
}

// A TLS collector whose certificate the receiver does not accept (openssl's
// own server here): the reason is said on stderr at the first failure,
// reported as forwarding's own error number, and named at the close for the
// messages it leaves.
// A suite of its own: OpenSSL at work on two threads is beyond the thread
// sanitizer's sight, as with the other TLS cases.
class ForwardTlsRefusalTest : public ForwardProgramTest {};

TEST_F(ForwardTlsRefusalTest, ARefusedCertificateIsNamedAtTheFirstFailureAndAtTheClose) {
  const std::string elsewhereCert = tmp_.file("elsewhere.pem");
  const std::string elsewhereKey = tmp_.file("elsewhere.key");
  ASSERT_EQ(
      RunProgram(QStringLiteral("openssl"),
                 {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  QString::fromStdString(elsewhereKey), "-out", QString::fromStdString(elsewhereCert), "-subj",
                  "/CN=elsewhere.example", "-addext", "subjectAltName=DNS:elsewhere.example", "-days", "2"},
                 ""),
      0);
  const struct {
    std::string ca;  // what the receiver trusts
    int error;
    const char* words;
  } cases[] = {
      {elsewhereCert, kForwardTlsHostMismatch, "certificate for another host name"},
      {cert_, kForwardTlsUnknownIssuer, "certificate from an unknown issuer"},
  };
  const std::string openssl = QStandardPaths::findExecutable(QStringLiteral("openssl")).toStdString();
  tlsPort_ = FreeTcpPort();
  others_.push_back(StartPeer(
      {openssl, "s_server", "-accept", std::to_string(tlsPort_), "-cert", elsewhereCert, "-key", elsewhereKey, "-www"},
      collectorErrors_));
  ASSERT_TRUE(PumpUntil([&] { return Accepting(tlsPort_); })) << ReadFile(collectorErrors_);
  for (const auto& c : cases) {
    cert_ = c.ca;
    FakeServer server;
    StartForwarding(server, "tls", {"--forward-queue-bytes", "1000"});
    ASSERT_TRUE(PumpUntil([&] { return Reported(server).error == c.error; }, 10s)) << Reported(server).error;
    EXPECT_EQ(Reported(server).state, static_cast<std::uint64_t>(ForwardState::Waiting));
    Send(server, {"<13>never forwarded"});
    LRESULT result = -1;
    ASSERT_TRUE(Succeeded(SendToReceiver(WM_UDPRecv_Close, result)));
    EXPECT_EQ(WaitForExit(pid_), 0);
    const std::string target = "127.0.0.1:" + std::to_string(tlsPort_) + " (tls)";
    const std::string said = ReadFile(stderr_);
    EXPECT_NE(said.find("veltrad_rp: forwarding to " + target + " fails: " + c.words + "; it is tried again shortly\n"),
              std::string::npos)
        << said;
    // The pings and the message: what waited in the queue at the close.
    EXPECT_NE(said.find(" messages not forwarded to " + target + ": the last try failed: " + c.words + "\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("did not take them"), std::string::npos) << said;
  }
}

// The collector is away while three receivers run one after another, each
// closed as the server closes it: what each received waits on disk, and
// once the collector is back every message arrives once, in order, across
// the restarts. The close does not wait for the collector; how long it
// takes, and the gap until the next receiver listens again, go to the log.
TEST_F(ForwardProgramTest, CollectorAwayAcrossTwoRestartsGetsEveryMessageOnceInOrder) {
  std::vector<std::string> all;
  for (int run = 1; run <= 3; ++run) {
    FakeServer server;
    const auto restarted = std::chrono::steady_clock::now();
    StartForwarding(server, "tcp", DiskOptions(64 << 20));
    const auto listening =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - restarted);
    if (run > 1) {
      EXPECT_TRUE(PumpUntil([&] {
        return ReadFile(trace_).find("left by an earlier run: sent first") != std::string::npos;
      })) << ReadFile(trace_);
    }
    const std::vector<std::string> sent = Messages("run" + std::to_string(run), 400);
    Send(server, sent);
    all.insert(all.end(), sent.begin(), sent.end());
    if (run == 3) {
      StartCollector();
      EXPECT_EQ(Collected("tcp", all.size()), all);
      ASSERT_TRUE(PumpUntil([&] { return Reported(server).diskQueued == 0 && Reported(server).queued == 0; }, 10s));
      EXPECT_EQ(Reported(server).dropped, 0u);
      EXPECT_EQ(Reported(server).diskMax, 64u << 20);
    } else {
      ASSERT_TRUE(PumpUntil([&] { return Reported(server).diskQueued > 0; }, 10s));
    }
    const std::chrono::milliseconds closing = CloseReceiver();
    std::cout << "run " << run << ": listening " << listening.count() << " ms after its start, closed in "
              << closing.count() << " ms\n";
    RecordProperty("close_ms_run" + std::to_string(run), static_cast<int>(closing.count()));
  }
  EXPECT_EQ(ReadFile(stderr_).find("not forwarded"), std::string::npos) << ReadFile(stderr_);
  StopCollector();
}

// A receiver killed outright while the collector is away: what it had moved
// to disk (all of it, once the queue in memory is empty) is sent by the
// next receiver, once and in order, before what that one receives.
TEST_F(ForwardProgramTest, DiskQueueOfAKilledReceiverIsSentByTheNext) {
  const std::vector<std::string> before = Messages("killed", 300);
  {
    FakeServer server;
    StartForwarding(server, "tcp", DiskOptions(64 << 20));
    Send(server, before);
    ASSERT_TRUE(PumpUntil([&] { return Reported(server).queued == 0 && Reported(server).diskQueued > 0; }, 10s));
    kill(pid_, SIGKILL);
    EXPECT_EQ(WaitForExit(pid_), 128 + SIGKILL);
  }
  StartCollector();
  FakeServer server;
  StartForwarding(server, "tcp", DiskOptions(64 << 20));
  const std::vector<std::string> after = Messages("next", 100);
  Send(server, after);
  std::vector<std::string> all = before;
  all.insert(all.end(), after.begin(), after.end());
  EXPECT_EQ(Collected("tcp", all.size()), all);
  CloseReceiver();
  StopCollector();
}

// Both bounds reached while the collector is away: what came after is
// dropped, counted in the report and said on stderr at the first drop and
// with its count at the close; what was kept arrives in order once the
// collector is back, and nothing after a dropped message is kept.
TEST_F(ForwardProgramTest, DiskBoundReachedDropsTheRestCountedAndSaid) {
  FakeServer server;
  constexpr std::uint64_t kDisk = 20'000;
  constexpr std::uint64_t kMemory = 64 * 1024;
  StartForwarding(server, "tcp", DiskOptions(kDisk, kMemory));
  std::vector<std::string> sent;
  for (int i = 1; i <= 1500; ++i) {
    std::string message = "<13>kept or dropped " + std::to_string(i) + " ";
    message.resize(100, 'x');
    sent.push_back(message);
  }
  Send(server, sent);
  ASSERT_TRUE(PumpUntil([&] { return Reported(server).dropped > 0; }, 10s));
  const ForwardCounters full = Reported(server);
  EXPECT_LE(full.diskQueued, kDisk);
  EXPECT_GT(full.diskQueued, kDisk - 200) << "the disk queue is full";
  EXPECT_EQ(full.diskMax, kDisk);
  const std::string said = ReadFile(stderr_);
  EXPECT_NE(said.find("drops messages: its queue is full (65536 bytes in memory, 20000 on disk)"), std::string::npos)
      << said;

  StartCollector();
  ASSERT_TRUE(PumpUntil([&] { return Reported(server).sent > 0 && Reported(server).diskQueued == 0; }, 60s));
  const std::uint64_t dropped = Reported(server).dropped;
  ASSERT_LT(dropped, sent.size());
  const std::vector<std::string> kept(sent.begin(), sent.end() - static_cast<std::ptrdiff_t>(dropped));
  EXPECT_EQ(Collected("tcp", kept.size()), kept);
  CloseReceiver();
  EXPECT_NE(ReadFile(stderr_).find(std::to_string(dropped) +
                                   " messages were not forwarded to 127.0.0.1:" + std::to_string(tcpPort_) +
                                   " (tcp): dropped since veltrad_rp started, its queue was full\n"),
            std::string::npos)
      << ReadFile(stderr_);
  StopCollector();
}

// A disk queue folder that others may enter is not used: said on stderr
// and reported, and forwarding goes on from memory as without one.
TEST_F(ForwardProgramTest, AFolderOpenToOthersIsRefusedAndForwardingGoesOnInMemory) {
  fs::create_directories(spool_);
  ASSERT_EQ(chmod(spool_.c_str(), 0755), 0);
  StartCollector();
  FakeServer server;
  StartForwarding(server, "tcp", DiskOptions(64 << 20));
  const std::vector<std::string> sent = Messages("memory", 100);
  Send(server, sent);
  EXPECT_EQ(Collected("tcp", sent.size()), sent);
  ASSERT_TRUE(PumpUntil([&] { return Reported(server).diskError == EPERM; }, 10s));
  EXPECT_TRUE(PumpUntil([&] {
    return ReadFile(stderr_).find("the disk queue in " + spool_ +
                                  " cannot be used: its folder is another user's or open to others; messages wait "
                                  "in memory only\n") != std::string::npos;
  })) << ReadFile(stderr_);
  EXPECT_TRUE(fs::is_empty(spool_));
  CloseReceiver();
  StopCollector();
}

// A steady flow of numbered datagrams, about 20,000 a second, while the
// collector is away and the receiver is closed and started again on the
// same port: every message either receiver took into its ring reaches the
// collector once, in order, once it is back. The datagrams that came while
// no receiver listened are the restart's gap; the log gives their count and
// how long the close took.
TEST_F(ForwardProgramTest, ASteadyFlowAcrossARestartReachesTheCollectorAsReceived) {
  receiverPort_ = FreeUdpPort();
  args_ = {"--forward-host", "127.0.0.1", "--forward-port", std::to_string(tcpPort_), "--forward-transport", "tcp"};
  const std::vector<std::string> disk = DiskOptions(256 << 20);
  args_.insert(args_.end(), disk.begin(), disk.end());
  WriteIni("DebugLogMode=2\r\n");

  std::atomic<bool> flowing{true};
  std::atomic<int> last{0};
  std::jthread flow([&] {
    const UdpSocket socket;
    const auto start = std::chrono::steady_clock::now();
    // Bounded: 20 a millisecond for at most a minute.
    for (int n = 1; flowing && n <= 1'200'000; ++n) {
      socket.SendTo(receiverPort_, "<134>flow " + std::to_string(n));
      last = n;
      if (n % 20 == 0) std::this_thread::sleep_until(start + std::chrono::milliseconds(n / 20));
    }
  });
  // Also when an assertion ends the test early.
  const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> stopOnExit(
      &flowing, [](std::atomic<bool>* f) { *f = false; });
  const auto stopFlow = [&] {
    flowing = false;
    flow.join();
  };

  std::vector<int> received;  // what the receivers stored, in order
  const auto drain = [&](FakeServer& server) {
    for (const std::string& line : server.DrainLines()) {
      const std::size_t at = line.rfind(">flow ");
      if (at != std::string::npos) received.push_back(std::stoi(line.substr(at + 6)));
    }
  };
  int lastOfFirst = 0;
  std::chrono::milliseconds closing{0};
  // Kept to the end: a receiver whose server and ring are gone ends.
  std::optional<FakeServer> attached;
  for (int run = 1; run <= 2; ++run) {
    FakeServer& server = attached.emplace();
    server.CreateRing(receiverPort_);
    StartReceiver();
    const std::size_t before = received.size();
    ASSERT_TRUE(PumpUntil([&] {
      drain(server);
      return received.size() > before + 20'000;  // about a second of the flow
    })) << received.size()
        << " received, " << last << " sent; " << ReadFile(messages_) << ReadFile(stderr_);
    if (run == 1) {
      const auto start = std::chrono::steady_clock::now();
      LRESULT result = -1;
      ASSERT_TRUE(Succeeded(SendToReceiver(WM_UDPRecv_Close, result)));
      ASSERT_EQ(WaitForExit(pid_), 0) << ReadFile(stderr_);
      closing = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      drain(server);
      lastOfFirst = received.back();
    } else {
      stopFlow();
      ASSERT_TRUE(PumpUntil([&] {
        drain(server);
        return !received.empty() && received.back() == last;
      })) << "the flow's last datagram never arrived";
    }
  }
  const auto firstOfSecond = std::upper_bound(received.begin(), received.end(), lastOfFirst);
  ASSERT_NE(firstOfSecond, received.end());
  std::cout << "restart: close " << closing.count() << " ms, " << *firstOfSecond - lastOfFirst - 1
            << " datagrams of the flow came while no receiver listened; " << received.size() << " of " << last
            << " received in all\n";
  RecordProperty("restart_gap_datagrams", *firstOfSecond - lastOfFirst - 1);

  StartCollector();
  std::vector<std::string> expected;
  for (const int n : received) expected.push_back("<134>flow " + std::to_string(n));
  EXPECT_EQ(Collected("tcp", expected.size(), 120s), expected);
  CloseReceiver();
  StopCollector();
}

}  // namespace
