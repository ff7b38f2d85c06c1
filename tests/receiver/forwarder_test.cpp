// Forwarding in this process, to collectors made here on loopback: what
// arrives (once, in order, byte for byte, framed), what waits while the
// collector is away, what the bound drops, and the close.
#include "receiver/forward/forwarder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <QNetworkProxy>
#include <QProcess>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "common/syslog/receiver_counters.h"
#include "platform/unique_fd.h"
#include "pump_until.h"
#include "receiver/tls/tls_files.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using receiver::Forwarder;
using receiver::ForwardOptions;

const IpAddress kSender = IpAddress::FromIpv4(0xC0000207);  // 192.0.2.7

// A view of the string's own storage, not a copy, so the string must outlive the span. A temporary
// passed in lives until the end of the whole expression, which covers the Forward call it is
// written in.
std::span<const unsigned char> Bytes(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// A TCP (or TLS) collector: takes connections one at a time and keeps what
// each sent, in order.
class StreamCollector {
 public:
  // The handlers capture this, so a collector must stay where it was constructed.
  explicit StreamCollector(std::optional<QSslConfiguration> tls = std::nullopt) {
    if (tls) {
      auto server = std::make_unique<QSslServer>();
      server->setSslConfiguration(*tls);
      QObject::connect(server.get(), &QSslServer::errorOccurred, server.get(),
                       [this](QSslSocket*, QAbstractSocket::SocketError) { ++failedHandshakes; });
      server_ = std::move(server);
      // With TLS a connection joins the pending queue only after its handshake, later than
      // newConnection. Accept run on newConnection would find nothing to take, so this signal is
      // used, and accepted counts only connections whose handshake succeeded.
      QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, server_.get(), [this] { Accept(); });
    } else {
      server_ = std::make_unique<QTcpServer>();
      QObject::connect(server_.get(), &QTcpServer::newConnection, server_.get(), [this] { Accept(); });
    }
  }
  bool Listen(std::uint16_t port = 0) {
    server_->setProxy(QNetworkProxy::NoProxy);
    return server_->listen(QHostAddress::Any, port);
  }
  // Ends only the listening: connections already accepted stay open until Hang closes them.
  void StopListening() { server_->close(); }
  std::uint16_t port() const { return server_->serverPort(); }
  // Closes the connections it has.
  void Hang() {
    // What has arrived is read first, because closing a socket discards its unread data. It stays
    // in bytes, so Frames later sees this connection's messages in front of those of the next one.
    for (QTcpSocket* socket : connections_) {
      bytes += socket->readAll().toStdString();
      socket->close();
    }
    connections_.clear();
  }
  // The "LEN SP MSG" frames of all it got; false (and what was whole) at a
  // bad frame.
  bool Frames(std::vector<std::string>& out) {
    // New data is added to bytes and the whole of it is parsed again from the start, so out is
    // complete at each call and repeated calls do no harm. The connections are joined into one
    // stream, which parses only if each earlier connection ended on a whole frame.
    for (QTcpSocket* socket : connections_) bytes += socket->readAll().toStdString();
    out.clear();
    std::size_t at = 0;
    // Here at stands on the first digit of a length. For "5 hello3 ab" the first round takes
    // "hello" and moves at to 7; the second reads length 3, finds 2 bytes left and returns true
    // with one message. Message bytes are skipped by length, never searched, so spaces and digits
    // in them do not matter.
    while (at < bytes.size()) {
      const std::size_t space = bytes.find(' ', at);
      if (space == std::string::npos) return true;  // still coming
      std::size_t length = 0;
      for (std::size_t i = at; i < space; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') return false;
        length = length * 10 + static_cast<std::size_t>(bytes[i] - '0');
      }
      // Two cases in one line: a space with no digits before it is a bad frame and gives false; a
      // body shorter than its length is still on its way and gives true. A length of 0 passes and
      // yields an empty message.
      if (space == at || bytes.size() - space - 1 < length) return space != at;
      out.push_back(bytes.substr(space + 1, length));
      at = space + 1 + length;
    }
    return true;
  }
  // The wait ends at a bad frame as well as at enough messages, so Frames is asked once more to
  // tell the two apart. The count must match exactly: a message sent twice and already here makes
  // this false.
  bool Received(std::size_t count, std::vector<std::string>& out) {
    return PumpUntil([&] { return !Frames(out) || out.size() >= count; }) && Frames(out) && out.size() == count;
  }

  // Everything received since construction, over all connections, lengths included. It is never
  // trimmed, as Frames starts from its beginning each time.
  std::string bytes;
  int accepted = 0;
  int failedHandshakes = 0;

 private:
  void Accept() {
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
      ++accepted;
      socket->setParent(server_.get());
      connections_.push_back(socket);
    }
  }

  std::unique_ptr<QTcpServer> server_;
  std::vector<QTcpSocket*> connections_;  // children of the server
};

// A port nobody listens on (right now).
std::uint16_t FreePort() {
  // The probe closes when it goes out of scope, which frees the port: a connect is then refused,
  // and a StreamCollector can listen on it later in the test.
  QTcpServer probe;
  probe.setProxy(QNetworkProxy::NoProxy);
  EXPECT_TRUE(probe.listen(QHostAddress::Any, 0));
  return probe.serverPort();
}

class ForwarderTest : public ::testing::Test {
 protected:
  // The note callback writes into the fixture's notes_. Tests keep the returned forwarder in a
  // local variable, so it is gone before notes_ is.
  std::unique_ptr<Forwarder> Start(ForwardOptions options) {
    if (options.host.empty()) options.host = "127.0.0.1";
    auto forwarder = std::make_unique<Forwarder>(options, [this](const std::string& text) { notes_.push_back(text); });
    forwarder->Start();
    return forwarder;
  }
  static ForwardOptions Tcp(std::uint16_t port) {
    ForwardOptions options;
    options.host = "127.0.0.1";
    options.port = port;
    return options;
  }
  static bool InState(const Forwarder& forwarder, ForwardState state) {
    return PumpUntil([&] { return forwarder.counters().state == static_cast<std::uint64_t>(state); });
  }
  // Searches all notes since the list was last cleared, so a note from before the call counts too.
  // A test that runs several forwarders must clear notes_ if the same words could come from an
  // earlier one.
  bool Noted(const std::string& part) {
    return PumpUntil([&] {
      for (const std::string& note : notes_) {
        if (note.find(part) != std::string::npos) return true;
      }
      return false;
    });
  }

  std::vector<std::string> notes_;
};

// Messages of many sizes, with every byte value in them.
std::vector<std::string> Messages(int count) {
  // The tail grows by 37 bytes per message and wraps at 3000: message 81 has 2997 bytes of it,
  // message 82 has 34. From message 7 (259 bytes) on, a tail of 256 or more holds every byte
  // value, NUL, newline and space among them, so framing that relied on a separator would fail
  // here.
  std::vector<std::string> all;
  for (int i = 0; i < count; ++i) {
    std::string m = "<13>message " + std::to_string(i) + " ";
    for (int j = 0; j < (i * 37) % 3000; ++j) m += static_cast<char>((i + j) % 256);
    all.push_back(m);
  }
  return all;
}

TEST_F(ForwarderTest, TcpMessagesArriveOnceInOrderByteForByteFramed) {
  StreamCollector collector;
  ASSERT_TRUE(collector.Listen());
  auto forwarder = Start(Tcp(collector.port()));
  const std::vector<std::string> sent = Messages(2000);
  for (const std::string& m : sent) forwarder->Forward(kSender, Bytes(m));
  std::vector<std::string> got;
  ASSERT_TRUE(collector.Received(sent.size(), got));
  EXPECT_EQ(got, sent);
  // The collector may have read everything before the forwarder has counted it as sent, so the
  // counter is waited for. The other counters are read after that, when nothing is in flight.
  ASSERT_TRUE(PumpUntil([&] { return forwarder->counters().sent == sent.size(); }));
  const ForwardCounters c = forwarder->counters();
  EXPECT_EQ(c.state, static_cast<std::uint64_t>(ForwardState::Connected));
  EXPECT_EQ(c.error, 0);
  EXPECT_EQ(c.queued, 0u);
  EXPECT_EQ(c.dropped, 0u);
  EXPECT_EQ(c.queueMax, ForwardOptions::kDefaultQueueBytes);
  EXPECT_EQ(collector.accepted, 1);
  EXPECT_TRUE(Noted("Forward to 127.0.0.1:" + std::to_string(collector.port()) + " (tcp): connected"));
  EXPECT_EQ(forwarder->Close(), 0u);
}

TEST_F(ForwarderTest, HeaderWrapsOnlyMessagesWithoutPriAndOnlyWhenAsked) {
  // The highest PRI is 191 (facility 23 * 8 + severity 7), so <192> counts as having none, and so
  // does the empty message. The last one has a valid PRI and a broken rest: the PRI alone decides,
  // and it must pass unchanged.
  const std::vector<std::string> sent = {"<13>has a PRI", "no PRI at all", "<192>out of range", "", "<34>1 2026-x"};
  for (bool addHeader : {false, true}) {
    StreamCollector collector;
    ASSERT_TRUE(collector.Listen());
    ForwardOptions options = Tcp(collector.port());
    options.addHeader = addHeader;
    auto forwarder = Start(options);
    for (const std::string& m : sent) forwarder->Forward(kSender, Bytes(m));
    const std::array<unsigned char, 16> v6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    forwarder->Forward(IpAddress::FromIpv6(v6), Bytes("from v6"));
    std::vector<std::string> got;
    ASSERT_TRUE(collector.Received(sent.size() + 1, got));
    if (!addHeader) {
      EXPECT_EQ(std::vector<std::string>(got.begin(), got.end() - 1), sent);
      EXPECT_EQ(got.back(), "from v6");
      continue;
    }
    // PRI 13 is facility 1, severity 5. The stamp needs six fractional digits and a numeric
    // offset. After the sender's address the four dashes stand for the empty app name, process ID,
    // message ID and structured data.
    const std::string stamp = R"(<13>1 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d )";
    EXPECT_EQ(got[0], sent[0]);
    EXPECT_TRUE(std::regex_match(got[1], std::regex(stamp + R"(192\.0\.2\.7 - - - - no PRI at all)"))) << got[1];
    EXPECT_TRUE(std::regex_match(got[2], std::regex(stamp + R"(192\.0\.2\.7 - - - - <192>out of range)"))) << got[2];
    EXPECT_TRUE(std::regex_match(got[3], std::regex(stamp + R"(192\.0\.2\.7 - - - - )"))) << got[3];
    EXPECT_EQ(got[4], sent[4]);
    EXPECT_TRUE(std::regex_match(got[5], std::regex(stamp + R"(::1 - - - - from v6)"))) << got[5];
  }
}

TEST_F(ForwarderTest, UdpSendsOneDatagramPerMessageInOrder) {
  QUdpSocket collector;
  collector.setProxy(QNetworkProxy::NoProxy);
  ASSERT_TRUE(collector.bind(QHostAddress::LocalHost, 0));
  ForwardOptions options = Tcp(collector.localPort());
  // Tcp() fills in only host and port, so changing the transport is enough to reuse it here.
  options.transport = ForwardOptions::Transport::Udp;
  options.addHeader = true;
  auto forwarder = Start(options);
  std::vector<std::string> sent;
  for (int i = 0; i < 200; ++i) sent.push_back("<14>datagram " + std::to_string(i) + std::string(i * 7, 'x'));
  sent.push_back("bare");
  // A few at a time: loopback UDP drops what the collector's buffer cannot hold.
  std::vector<std::string> got;
  // Each batch must arrive in full before the next is sent, so at most 20 datagrams are
  // outstanding.
  for (std::size_t at = 0; at < sent.size(); at += 20) {
    const std::size_t end = std::min(sent.size(), at + 20);
    for (std::size_t i = at; i < end; ++i) forwarder->Forward(kSender, Bytes(sent[i]));
    ASSERT_TRUE(PumpUntil([&] {
      while (collector.hasPendingDatagrams()) {
        QByteArray datagram(static_cast<int>(collector.pendingDatagramSize()), '\0');
        collector.readDatagram(datagram.data(), datagram.size());
        got.push_back(datagram.toStdString());
      }
      return got.size() >= end;
    }));
  }
  ASSERT_EQ(got.size(), sent.size());
  // Headers are asked for, yet the messages with a PRI come through untouched, without the length
  // prefix that the stream transports use. Only the final "bare" is wrapped.
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.end() - 1),
            std::vector<std::string>(sent.begin(), sent.end() - 1));
  EXPECT_TRUE(std::regex_match(got.back(), std::regex(R"(<13>1 \S+ 192\.0\.2\.7 - - - - bare)"))) << got.back();
  ASSERT_TRUE(PumpUntil([&] { return forwarder->counters().sent == sent.size(); }));
  EXPECT_EQ(forwarder->counters().queued, 0u);
  EXPECT_EQ(forwarder->counters().state, static_cast<std::uint64_t>(ForwardState::Connected));
}

// A name goes through Qt's host lookup (threads of its own).
class ForwarderNameTest : public ForwarderTest {};

TEST_F(ForwarderNameTest, UdpToANameThatDoesNotResolveWaitsWithEhostunreach) {
  ForwardOptions options = Tcp(514);
  // The .invalid domain is reserved and never resolves, so the lookup fails on every machine.
  options.host = "no-such-host.invalid";
  options.transport = ForwardOptions::Transport::Udp;
  auto forwarder = Start(options);
  forwarder->Forward(kSender, Bytes("<13>kept"));
  ASSERT_TRUE(InState(*forwarder, ForwardState::Waiting));
  EXPECT_EQ(forwarder->counters().error, EHOSTUNREACH);
  // "<13>kept" is 8 bytes: the queue counts the bytes of the message, without any framing.
  EXPECT_EQ(forwarder->counters().queued, 8u);
  EXPECT_TRUE(Noted("next try in 0.5 s"));
}

TEST_F(ForwarderTest, MessagesWaitForACollectorThatIsNotThereYet) {
  const std::uint16_t port = FreePort();
  auto forwarder = Start(Tcp(port));
  const std::vector<std::string> sent = Messages(300);
  for (const std::string& m : sent) forwarder->Forward(kSender, Bytes(m));
  ASSERT_TRUE(InState(*forwarder, ForwardState::Waiting));
  EXPECT_EQ(forwarder->counters().error, ECONNREFUSED);
  EXPECT_TRUE(Noted("next try in 0.5 s"));
  // The collector starts only after a refused try is certain, so what arrives below has waited in
  // the queue and was sent by a later try, with no further call from the test.
  EXPECT_EQ(forwarder->counters().sent, 0u);

  StreamCollector collector;
  ASSERT_TRUE(collector.Listen(port));
  std::vector<std::string> got;
  ASSERT_TRUE(collector.Received(sent.size(), got));
  EXPECT_EQ(got, sent);
  ASSERT_TRUE(PumpUntil([&] { return forwarder->counters().sent == sent.size(); }));
  EXPECT_EQ(forwarder->counters().error, 0);
}

TEST_F(ForwarderTest, ACollectorThatClosesAndComesBackGetsEveryMessageOnceInOrder) {
  StreamCollector collector;
  ASSERT_TRUE(collector.Listen());
  const std::uint16_t port = collector.port();
  auto forwarder = Start(Tcp(port));
  const std::vector<std::string> sent = Messages(600);
  for (int i = 0; i < 200; ++i) forwarder->Forward(kSender, Bytes(sent[i]));
  std::vector<std::string> got;
  ASSERT_TRUE(collector.Received(200, got));

  // Gone while the forwarder was idle: it notices before it sends more.
  collector.StopListening();
  // Listening has ended before the connection is closed. The other way round, a quick retry could
  // still be accepted and the forwarder would not be seen waiting.
  collector.Hang();
  ASSERT_TRUE(InState(*forwarder, ForwardState::Waiting));
  EXPECT_TRUE(Noted("closed the connection"));
  for (int i = 200; i < 600; ++i) forwarder->Forward(kSender, Bytes(sent[i]));
  // The first error came from the closed connection. Waiting for a refusal proves that a retry has
  // also failed while the new messages were queued.
  ASSERT_TRUE(PumpUntil([&] { return forwarder->counters().error == ECONNREFUSED; }));

  ASSERT_TRUE(collector.Listen(port));
  // The count is 600, not 400, because the collector keeps the bytes of its first connection. A
  // message of the first 200 sent again would show up as a surplus or out of order.
  ASSERT_TRUE(collector.Received(600, got));
  EXPECT_EQ(got, sent);
  EXPECT_EQ(collector.accepted, 2);
  ASSERT_TRUE(PumpUntil([&] { return forwarder->counters().sent == 600; }));
  EXPECT_EQ(forwarder->counters().dropped, 0u);
}

TEST_F(ForwarderTest, WithTheCollectorDownTheBoundDropsExactlyWhatDoesNotFit) {
  const std::uint16_t port = FreePort();
  ForwardOptions options = Tcp(port);
  options.queueBytes = 1000;
  auto forwarder = Start(options);
  const std::string message(30, 'm');  // 33 fit: 990 bytes
  for (int i = 0; i < 50; ++i) forwarder->Forward(kSender, Bytes(message));
  ForwardCounters c = forwarder->counters();
  // 1000 / 30 is 33 in whole numbers, so 33 messages take 990 bytes, a 34th would need 1020, and
  // 50 - 33 = 17 are dropped. The counters are read straight after the calls: queueing and
  // dropping are settled within Forward.
  EXPECT_EQ(c.dropped, 50u - 1000u / 30u);
  EXPECT_EQ(c.queued, 990u);
  EXPECT_EQ(c.queueMax, 1000u);
  EXPECT_TRUE(Noted("forward queue full (1000 bytes): dropping messages"));
  // A smaller one still fits, and ends the run of drops.
  forwarder->Forward(kSender, Bytes("tiny"));
  // 990 + 4 bytes. Room is judged for each message by its own size, so a short one can be kept
  // after longer ones were dropped.
  EXPECT_EQ(forwarder->counters().queued, 994u);
  EXPECT_TRUE(Noted("forward queue has room again: 17 messages dropped"));

  StreamCollector collector;
  ASSERT_TRUE(collector.Listen(port));
  std::vector<std::string> got;
  ASSERT_TRUE(collector.Received(34, got));
  EXPECT_EQ(got.back(), "tiny");
  ASSERT_TRUE(PumpUntil([&] { return forwarder->counters().sent == 34; }));
  EXPECT_EQ(forwarder->counters().dropped, 17u);
}

TEST_F(ForwarderTest, ACollectorThatNeverReadsFillsTheQueueToItsBoundAndNoMore) {
  // Accepted by the kernel (the backlog) and never read: its windows fill.
  platform::UniqueFd listening(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listening.valid());
  const int small = 4096;
  // Set before listen, so that accepted connections inherit the small buffer and their window
  // fills early.
  ASSERT_EQ(setsockopt(listening.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listening.get(), 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listening.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

  ForwardOptions options = Tcp(ntohs(address.sin_port));
  options.queueBytes = 1 << 20;
  // The collector will never take the rest, so the close would only sit out its grace; a short one
  // keeps the test quick.
  options.closeGrace = 100ms;
  auto forwarder = Start(options);
  // The kernel completes the connection without any accept call, so the forwarder counts as
  // connected although nobody reads.
  ASSERT_TRUE(InState(*forwarder, ForwardState::Connected));
  const std::string message(1000, 'n');
  std::uint64_t count = 0;
  const auto forward = [&](int n) {
    for (int i = 0; i < n; ++i, ++count) forwarder->Forward(kSender, Bytes(message));
  };
  // Far beyond the bound and what the kernel buffers; the drops begin
  // within the first calls, when the kernel has taken less than the bound.
  forward(20'000);
  // Once the kernel takes no more, the queue stays full to its last whole message.
  ASSERT_TRUE(PumpUntil(
      [&] {
        // Each poll adds more messages, since whatever the kernel still takes makes room in the
        // queue. Once it takes nothing, the queue stands at 1048 whole messages: 1048576 / 1000 =
        // 1048, so 1048000 bytes.
        forward(1'000);
        return forwarder->counters().queued == (options.queueBytes / 1000) * 1000;
      },
      60s));
  const ForwardCounters c = forwarder->counters();
  EXPECT_LE(c.queued, options.queueBytes);
  EXPECT_EQ(c.queued % 1000, 0u);
  // Dividing the queued bytes by the message size gives a number of messages, so the three add up
  // to every Forward call made, including those made while polling.
  EXPECT_EQ(c.sent + c.dropped + c.queued / 1000, count) << "each message sent, dropped or queued";
  EXPECT_GE(c.dropped, 20'000u - 1048u - c.sent);
  EXPECT_TRUE(Noted("forward queue full (1048576 bytes): dropping messages"));
  // What is queued at the close, handed to the socket or not, is dropped.
  forwarder->Close();
  // After the close nothing may remain queued: every message has ended up as either sent or
  // dropped, and none as both.
  const ForwardCounters end = forwarder->counters();
  EXPECT_EQ(end.sent + end.dropped, count);
  EXPECT_EQ(end.queued, 0u);
}

TEST_F(ForwarderTest, TheCloseCountsWhatIsLeftAfterTheGraceAndDoesNotWaitWithNothingQueued) {
  ForwardOptions options = Tcp(FreePort());
  options.closeGrace = 200ms;
  auto forwarder = Start(options);
  for (int i = 0; i < 10; ++i) forwarder->Forward(kSender, Bytes("<13>left behind"));
  // Close returns how many messages it had to give up, and adds the same number to the dropped
  // counter.
  EXPECT_EQ(forwarder->Close(), 10u);
  EXPECT_EQ(forwarder->counters().dropped, 10u);
  EXPECT_TRUE(Noted("10 messages dropped at the close"));

  StreamCollector collector;
  ASSERT_TRUE(collector.Listen());
  options = Tcp(collector.port());
  options.closeGrace = 1h;  // only an empty queue ends the wait
  forwarder = Start(options);
  forwarder->Forward(kSender, Bytes("<13>last"));
  // The message was queued just before and the test has not pumped since Start, so a result of 0
  // means the connection and the sending were finished before Close returned, well inside the
  // hour.
  EXPECT_EQ(forwarder->Close(), 0u);
  std::vector<std::string> got;
  ASSERT_TRUE(collector.Received(1, got));
  EXPECT_EQ(forwarder->counters().sent, 1u);
}

// Certificates made for the test by openssl: the collector's, for
// "localhost", and another that has nothing to do with it.
class ForwarderTlsTest : public ForwarderTest {
 protected:
  void SetUp() override {
    // Both certificates are self-signed for the same name and differ in their keys. Each is its
    // own CA, so trusting other.pem makes the issuer check fail while the host name still fits.
    for (const std::string& name : {std::string("collector"), std::string("other")}) {
      QProcess openssl;
      openssl.start(
          QStringLiteral("openssl"),
          {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           QString::fromStdString(tmp_.file(name + ".key")), "-out", QString::fromStdString(tmp_.file(name + ".pem")),
           "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-days", "2"});
      if (!openssl.waitForFinished(60'000) || openssl.exitCode() != 0) {
        GTEST_SKIP() << "openssl cannot make a certificate here";
      }
      // The key must be closed to others: a key file with mode 0644 is refused with EPERM, as the
      // test of unusable files shows.
      chmod(tmp_.file(name + ".key").c_str(), 0600);
    }
    QSslConfiguration config;
    const receiver::TlsFiles files{tmp_.file("collector.pem"), tmp_.file("collector.key"), ""};
    ASSERT_TRUE(receiver::MakeTlsConfiguration(receiver::TlsRole::Server, files, config).ok());
    collector_ = std::make_unique<StreamCollector>(config);
    ASSERT_TRUE(collector_->Listen());
  }
  ForwardOptions Tls(const std::string& ca) const {
    ForwardOptions options = Tcp(collector_->port());
    options.host = "localhost";
    options.transport = ForwardOptions::Transport::Tls;
    options.caFile = tmp_.file(ca);
    return options;
  }

  TempDir tmp_;
  std::unique_ptr<StreamCollector> collector_;
};

TEST_F(ForwarderTlsTest, MessagesArriveFramedInsideTls) {
  ForwardOptions options = Tls("collector.pem");
  options.certFile = tmp_.file("other.pem");  // a client certificate the collector does not ask for
  options.keyFile = tmp_.file("other.key");
  auto forwarder = Start(options);
  const std::vector<std::string> sent = Messages(500);
  for (const std::string& m : sent) forwarder->Forward(kSender, Bytes(m));
  std::vector<std::string> got;
  ASSERT_TRUE(collector_->Received(sent.size(), got));
  EXPECT_EQ(got, sent);
  ASSERT_TRUE(PumpUntil([&] { return forwarder->counters().sent == sent.size(); }));
  EXPECT_EQ(forwarder->counters().state, static_cast<std::uint64_t>(ForwardState::Connected));
}

TEST_F(ForwarderTlsTest, ACollectorThatTheCaDoesNotVouchForGetsNothing) {
  auto forwarder = Start(Tls("other.pem"));
  forwarder->Forward(kSender, Bytes("<13>secret"));
  ASSERT_TRUE(InState(*forwarder, ForwardState::Waiting));
  EXPECT_EQ(forwarder->counters().error, kForwardTlsUnknownIssuer);
  EXPECT_TRUE(Noted("next try in"));
  std::vector<std::string> got;
  EXPECT_TRUE(collector_->Frames(got));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(forwarder->counters().sent, 0u);
  // "<13>secret" is 10 bytes. A refused certificate is treated like a collector that is away: the
  // message stays queued for a later try and is not dropped.
  EXPECT_EQ(forwarder->counters().queued, 10u);
}

// Why a try failed reaches the counters as a number the server can name,
// and stderr at once in words; a TLS check that fails is no errno.
TEST_F(ForwarderTlsTest, EachFailureSaysItsRealReasonOnceInTheCountersAndOnStderr) {
  const struct {
    const char* host;  // the collector's certificate is for localhost
    const char* ca;    // "": TCP, to a port nobody listens on
    int error;
    const char* words;
  } cases[] = {
      {"127.0.0.1", "collector.pem", kForwardTlsHostMismatch, "certificate for another host name"},
      {"localhost", "other.pem", kForwardTlsUnknownIssuer, "certificate from an unknown issuer"},
      {"127.0.0.1", "", ECONNREFUSED, "connection refused"},
  };
  for (const auto& c : cases) {
    // The starting point is plain TCP to a closed port, which the row without a CA uses as it is;
    // the TLS rows replace it altogether.
    ForwardOptions options = Tcp(FreePort());
    if (*c.ca != '\0') {
      options = Tls(c.ca);
      options.host = c.host;
    }
    // Without this, the "next try" notes of the previous row would satisfy the waits below before
    // this forwarder had failed at all.
    notes_.clear();
    ::testing::internal::CaptureStderr();
    auto forwarder = Start(options);
    forwarder->Forward(kSender, Bytes("<13>waits"));
    // The first failure, and the try after it that fails the same way.
    EXPECT_TRUE(Noted("next try in 0.5 s"));
    // The wait grows from 0.5 s to 1 s, so this note proves a second failure. Only then does the
    // captured stderr show whether the reason was repeated.
    EXPECT_TRUE(Noted("next try in 1 s"));
    const std::string said = ::testing::internal::GetCapturedStderr();
    const ForwardCounters counters = forwarder->counters();
    EXPECT_EQ(counters.state, static_cast<std::uint64_t>(ForwardState::Waiting)) << c.words;
    EXPECT_EQ(counters.error, c.error) << c.words;
    const std::string line = "forwarding to " + forwarder->Target() + " fails: " + c.words;
    EXPECT_NE(said.find(line + "; it is tried again shortly\n"), std::string::npos) << said;
    // The first and last places where the line is found are the same, so it appears once. That the
    // text is there at all is settled by the check before, since two failed searches would compare
    // equal too.
    EXPECT_EQ(said.find(line), said.rfind(line)) << "said once: " << said;
  }
}

TEST_F(ForwarderTlsTest, UnusableFilesLeaveItFailedAndEveryMessageDropped) {
  const struct {
    std::string cert, key, ca;
    int error;
  } cases[] = {
      {"collector.pem", "collector.key", "collector.pem", EPERM},  // the key made readable below
      {"", "", "missing.pem", ENOENT},
      {"", "", "other.key", EBADMSG},
  };
  chmod(tmp_.file("collector.key").c_str(), 0644);
  for (const auto& c : cases) {
    ForwardOptions options = Tls(c.ca);
    if (!c.cert.empty()) options.certFile = tmp_.file(c.cert);
    if (!c.key.empty()) options.keyFile = tmp_.file(c.key);
    auto forwarder = Start(options);
    forwarder->Forward(kSender, Bytes("<13>nowhere"));
    forwarder->Forward(kSender, Bytes("<13>to go"));
    // Read without pumping: bad files are found out by the time Start returns, and each message is
    // then dropped as it comes instead of waiting for a try that will not be made.
    const ForwardCounters counters = forwarder->counters();
    EXPECT_EQ(counters.state, static_cast<std::uint64_t>(ForwardState::Failed)) << c.ca;
    EXPECT_EQ(counters.error, c.error) << c.ca;
    EXPECT_EQ(counters.dropped, 2u);
    EXPECT_EQ(counters.queued, 0u);
    // The two messages were already counted as dropped when they came, so the close has nothing
    // left to give up.
    EXPECT_EQ(forwarder->Close(), 0u);
  }
  EXPECT_TRUE(Noted("cannot forward: key file"));
  // The files are checked before any connection is made, so the collector never sees one of these
  // forwarders.
  EXPECT_EQ(collector_->accepted, 0);
}

}  // namespace
