// The TCP and TLS listener in this process, with real clients on loopback:
// what reaches the handler, and the limits that keep one client from
// hurting the others. (The framing itself is tested on its own.)
#include "receiver/listen/stream_listener.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "error_check.h"
#include "file_text.h"
#include "platform/unique_fd.h"
#include "pump_until.h"
#include "receiver/tls/tls_files.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using receiver::StreamListener;
constexpr receiver::TlsRole kServer = receiver::TlsRole::Server;

struct Received {
  std::string sender;
  std::string message;
};

std::string Text(const IpAddress& peer) {
  char text[IpAddress::kTextMax];
  return std::string(text, peer.Put(text));
}
const std::string kLoopback4 = "127.0.0.1";
const std::string kLoopback6 = "::1";

class StreamListenerTest : public ::testing::Test {
 protected:
  void Listen(StreamListener::Limits limits, std::optional<QSslConfiguration> tls = std::nullopt) {
    listener_ = std::make_unique<StreamListener>(
        [this](const IpAddress& sender, std::span<const unsigned char> message) {
          received_.push_back({Text(sender), std::string(message.begin(), message.end())});
        },
        limits, std::move(tls), [this](const std::string& text) { notes_.push_back(text); });
    ASSERT_TRUE(Succeeded(listener_->Listen(0)));
  }

  // A plain client, connected.
  std::unique_ptr<QTcpSocket> Connect(const QHostAddress& to = QHostAddress::LocalHost) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(to, listener_->port());
    EXPECT_TRUE(PumpUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
    return socket;
  }
  // A client whose connection may be closed at once.
  std::unique_ptr<QTcpSocket> Try(const QHostAddress& to = QHostAddress::LocalHost) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(to, listener_->port());
    return socket;
  }
  bool Opened(std::uint64_t n) {
    return PumpUntil([&] { return listener_->counters().open == n; });
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> all;
    for (const Received& r : received_) all.push_back(r.message);
    return all;
  }

  std::unique_ptr<StreamListener> listener_;
  std::vector<Received> received_;
  std::vector<std::string> notes_;
};

TEST_F(StreamListenerTest, MessagesOfEachConnectionArriveInOrderWithTheirSender) {
  Listen({});
  auto v4 = Connect();
  auto v6 = Connect(QHostAddress::LocalHostIPv6);
  ASSERT_TRUE(Opened(2));
  v4->write("<13>one\n7 <13>t");
  v4->flush();
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 1; }));
  v4->write("wo<14>three\n");  // the rest of the counted "<13>two", then one ended by LF
  v6->write("<13>over IPv6\n");
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 4; }));
  // In order within a connection; between connections, in any order.
  std::vector<std::string> fromV4;
  std::vector<std::string> fromV6;
  for (const Received& r : received_) {
    if (r.sender == kLoopback4) fromV4.push_back(r.message);
    if (r.sender == kLoopback6) fromV6.push_back(r.message);
  }
  EXPECT_EQ(fromV4, (std::vector<std::string>{"<13>one", "<13>two", "<14>three"}));
  EXPECT_EQ(fromV6, (std::vector<std::string>{"<13>over IPv6"}));
  EXPECT_EQ(listener_->counters().messages, 4u);
}

TEST_F(StreamListenerTest, AMessageUnderWayAtTheCloseIsKept) {
  Listen({});
  auto client = Connect();
  client->write("<13>whole\n<13>half");
  client->flush();
  client->disconnectFromHost();
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 2; }));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"<13>whole", "<13>half"}));
  EXPECT_TRUE(Opened(0));
}

// Without room for the lines nothing is read, and the sender waits; with
// room again every message comes, in order.
TEST_F(StreamListenerTest, WithoutRoomNothingIsReadAndNothingLost) {
  Listen({});
  std::size_t room = 0;
  listener_->SetRoom([&room] { return room; });
  auto client = Connect();
  std::string sent;
  for (int i = 1; i <= 20'000; ++i) sent += "<13>message " + std::to_string(i) + "\n";
  client->write(sent.data(), static_cast<qint64>(sent.size()));
  PumpUntil([] { return false; }, 300ms);
  EXPECT_TRUE(received_.empty());

  room = StreamListener::kRoomForARead;
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 20'000; })) << received_.size();
  for (int i : {1, 9'999, 20'000}) EXPECT_EQ(received_[i - 1].message, "<13>message " + std::to_string(i));
}

// Beyond a limit a connection is closed at once and counted; the others,
// and later ones within the limits, are served as before.
TEST_F(StreamListenerTest, ConnectionsBeyondTheLimitsAreRefusedAndTheOthersServed) {
  Listen({.maxConnections = 3, .maxPerAddress = 2, .idle = 300s});
  auto a = Connect();
  auto b = Connect();
  ASSERT_TRUE(Opened(2));
  auto third = Try();  // a third from 127.0.0.1
  ASSERT_TRUE(PumpUntil([&] { return listener_->counters().refused == 1; }));
  ASSERT_TRUE(PumpUntil([&] { return third->state() == QAbstractSocket::UnconnectedState; }));
  auto v6 = Connect(QHostAddress::LocalHostIPv6);  // another address: within both limits
  ASSERT_TRUE(Opened(3));
  auto fourth = Try(QHostAddress::LocalHostIPv6);  // over the limit in all
  ASSERT_TRUE(PumpUntil([&] { return listener_->counters().refused == 2; }));
  ASSERT_EQ(notes_.size(), 2u);
  EXPECT_NE(notes_[0].find("2 connections open from this address"), std::string::npos) << notes_[0];
  EXPECT_NE(notes_[1].find("3 connections open in all"), std::string::npos) << notes_[1];

  a->write("<13>still served\n");
  v6->write("<13>also served\n");
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 2; }));
  a.reset();
  ASSERT_TRUE(Opened(2));
  auto again = Connect();  // room again
  again->write("<13>room again\n");
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 3; }));
  EXPECT_EQ(listener_->counters().refused, 2u);
}

// An idle client is closed after the idle time; one that sends a byte now
// and then stays. A thousand idle connections do not stop another client.
TEST_F(StreamListenerTest, IdleConnectionsAreClosedAndManyDoNotStallTheOthers) {
  // Both ends of each connection are in this process.
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max < 2200) GTEST_SKIP() << "too few file descriptors allowed: " << files.rlim_max;
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, 2200);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  Listen({.maxConnections = 1100, .maxPerAddress = 1100, .idle = 3s});
  std::vector<platform::UniqueFd> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.emplace_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(listener_->port());
    const int rc = connect(idle.back().get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
  }
  ASSERT_TRUE(Opened(1000)) << listener_->counters().open << " open";
  auto trickle = Connect();
  auto busy = Connect();
  busy->write("<13>served among a thousand\n");
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 1; }));

  // One byte a second keeps the trickling client; the idle ones go.
  const std::string slow = "<13>slow\n";
  for (char c : slow) {
    trickle->write(&c, 1);
    trickle->flush();
    PumpUntil([] { return false; }, 500ms);
  }
  ASSERT_TRUE(PumpUntil([&] { return listener_->counters().idleClosed >= 1000; }, 10s));
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 2; }));
  EXPECT_EQ(received_[1].message, "<13>slow");
}

// Certificates made for the test by openssl: a CA, the server's certificate
// signed by it, and a key file of the owner alone.
class TlsListenerTest : public StreamListenerTest {
 protected:
  void SetUp() override {
    const auto run = [](const QStringList& args) {
      QProcess openssl;
      openssl.start(QStringLiteral("openssl"), args);
      return openssl.waitForFinished(60'000) && openssl.exitCode() == 0;
    };
    const QString key = QString::fromStdString(key_);
    const QString cert = QString::fromStdString(cert_);
    if (!run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
              "-out", cert, "-subj", "/CN=localhost", "-days", "2"})) {
      GTEST_SKIP() << "openssl cannot make a certificate here";
    }
    chmod(key_.c_str(), 0600);
  }

  TempDir tmp_;
  const std::string key_ = tmp_.file("key.pem");
  const std::string cert_ = tmp_.file("cert.pem");
};

TEST_F(TlsListenerTest, MessagesArriveOverTlsAndAFailedHandshakeIsCountedWhileTheListenerStays) {
  QSslConfiguration config;
  ASSERT_TRUE(Succeeded(receiver::MakeTlsConfiguration(kServer, {cert_, key_, ""}, config)));
  Listen({.maxConnections = 10, .maxPerAddress = 10, .idle = 300s}, config);

  // Plain text where a handshake belongs.
  auto plain = Connect();
  plain->write("<13>not TLS\n");
  ASSERT_TRUE(PumpUntil([&] { return listener_->counters().handshakeFailed == 1; }));
  EXPECT_TRUE(received_.empty());

  QSslSocket client;
  client.setPeerVerifyMode(QSslSocket::VerifyNone);
  client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener_->port());
  ASSERT_TRUE(PumpUntil([&] { return client.isEncrypted(); }));
  client.write("15 <13>over TLS, 1<13>and LF\n");
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 2; }));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"<13>over TLS, 1", "<13>and LF"}));
}

TEST_F(TlsListenerTest, KeyFileThatOthersMayReadOrFilesThatAreNoPemAreRefused) {
  QSslConfiguration config;
  chmod(key_.c_str(), 0644);
  const platform::Error readable = receiver::MakeTlsConfiguration(kServer, {cert_, key_, ""}, config);
  EXPECT_EQ(readable.code(), EPERM);
  EXPECT_NE(readable.Describe().find(key_), std::string::npos) << readable.Describe();
  chmod(key_.c_str(), 0600);
  EXPECT_EQ(receiver::MakeTlsConfiguration(kServer, {cert_, cert_, ""}, config).code(), EPERM)
      << "a certificate file of 0644";
  EXPECT_EQ(receiver::MakeTlsConfiguration(kServer, {key_, key_, ""}, config).code(), EBADMSG)
      << "a key where the certificate belongs";
  EXPECT_EQ(receiver::MakeTlsConfiguration(kServer, {cert_, key_, tmp_.file("missing.pem")}, config).code(), ENOENT);
  EXPECT_TRUE(Succeeded(receiver::MakeTlsConfiguration(kServer, {cert_, key_, cert_}, config)));
}

}  // namespace
