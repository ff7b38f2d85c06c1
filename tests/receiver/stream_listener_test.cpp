// The TCP and TLS listener in this process, with real clients on loopback:
// what reaches the handler, and the limits that keep one client from
// hurting the others. (The framing itself is tested on its own.)
#include "receiver/listen/stream_listener.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "common/syslog/receiver_counters.h"
#include "error_check.h"
#include "file_text.h"
#include "planted.h"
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

// Numbered lines over each of `clients` (connected), in one write each:
// counted on even connections, ended by LF on odd ones. True once every line
// has arrived, each whole and each connection's in order.
bool ManyConnectionsDeliverInOrder(std::vector<std::unique_ptr<QTcpSocket>>& clients, int lines,
                                   const std::vector<Received>& received) {
  const auto line = [](std::size_t c, int n) {
    char text[64];
    return std::string(text, static_cast<std::size_t>(std::snprintf(text, sizeof text, "<13>c=%03zu n=%05d", c, n)));
  };
  for (std::size_t c = 0; c < clients.size(); ++c) {
    std::string bytes;
    for (int n = 0; n < lines; ++n) {
      const std::string message = line(c, n);
      bytes += c % 2 == 0 ? std::to_string(message.size()) + " " + message : message + "\n";
    }
    clients[c]->write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  const std::size_t all = clients.size() * static_cast<std::size_t>(lines);
  if (!PumpUntil([&] { return received.size() >= all; }, 60s)) {
    ADD_FAILURE() << received.size() << " of " << all << " lines arrived";
    return false;
  }
  std::vector<int> next(clients.size(), 0);
  for (const Received& r : received) {
    std::size_t c = 0;
    int n = 0;
    if (std::sscanf(r.message.c_str(), "<13>c=%zu n=%d", &c, &n) != 2 || c >= clients.size() ||
        r.message != line(c, n)) {
      ADD_FAILURE() << "not a line that was sent: " << r.message;
      return false;
    }
    if (n != next[c]) {
      ADD_FAILURE() << "connection " << c << ": line " << n << " where " << next[c] << " was due";
      return false;
    }
    ++next[c];
  }
  return received.size() == all;
}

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
  // A plain client from `from` (a loopback address), connected.
  std::unique_ptr<QTcpSocket> ConnectFrom(const QString& from) {
    const QHostAddress source(from);
    auto socket = std::make_unique<QTcpSocket>();
    EXPECT_TRUE(socket->bind(source)) << from.toStdString();
    socket->connectToHost(
        source.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost,
        listener_->port());
    EXPECT_TRUE(PumpUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
    return socket;
  }
  bool OpenAndClosedByALimit(std::uint64_t open, std::uint64_t closed) {
    return PumpUntil([&] { return listener_->counters().open == open && listener_->counters().refused == closed; });
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> all;
    for (const Received& r : received_) all.push_back(r.message);
    return all;
  }
  std::size_t NotesWith(const std::string& part) const {
    return static_cast<std::size_t>(
        std::count_if(notes_.begin(), notes_.end(), [&](const std::string& n) { return n.find(part) != n.npos; }));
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
  EXPECT_EQ(listener_->counters().cut, 0u) << "the sender's close ends its last line";
}

// A counted message short of its count at the close, and a line the
// listener closed the connection in (after the idle time), are kept as far
// as they came and counted as cut. Empty lines keep no connection open.
TEST_F(StreamListenerTest, UnfinishedMessagesAreKeptAndCountedAsCutAndEmptyLinesAreNoLife) {
  Listen({.maxConnections = 10, .maxPerAddress = 10, .idle = 2s});
  auto counted = Connect();
  auto line = Connect();
  auto empty = Connect();
  ASSERT_TRUE(Opened(3));
  counted->write("<13>whole\n30 <13>short of its count");
  counted->flush();
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 1; }));
  counted->disconnectFromHost();
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 2; }));
  EXPECT_EQ(received_[1].message, "<13>short of its count");
  EXPECT_EQ(listener_->counters().cut, 1u);

  line->write("<13>never ended");
  line->flush();
  // An empty line in one form or another every 300 ms, well within the
  // idle time, until the close.
  const std::vector<std::string> nothing = {"\n", "\r\n", "\n\n", "\r", "\n", std::string(1, '\0')};
  std::size_t next = 0;
  QTimer emptyLines;
  QObject::connect(&emptyLines, &QTimer::timeout, [&] {
    const std::string& bytes = nothing[next++ % nothing.size()];
    empty->write(bytes.data(), static_cast<qint64>(bytes.size()));
  });
  emptyLines.start(300ms);
  ASSERT_TRUE(PumpUntil([&] { return listener_->counters().idleClosed == 2; }, 10s));
  emptyLines.stop();
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 3; }));
  EXPECT_EQ(received_[2].message, "<13>never ended");
  EXPECT_EQ(listener_->counters().cut, 2u);
  EXPECT_EQ(listener_->counters().messages, 3u);
  EXPECT_TRUE(PumpUntil([&] { return empty->state() == QAbstractSocket::UnconnectedState; }));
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

// Many busy connections at once: however their reads interleave (a wake-up
// reads each ready one a few times, then the next), every line arrives whole
// and in order per connection.
TEST_F(StreamListenerTest, ManyBusyConnectionsEachDeliverEveryLineInOrder) {
  Listen({.maxConnections = 256, .maxPerAddress = 256, .idle = 300s});
  std::vector<std::unique_ptr<QTcpSocket>> clients;
  for (int i = 0; i < 200; ++i) clients.push_back(Connect());
  ASSERT_TRUE(Opened(200));
  EXPECT_TRUE(ManyConnectionsDeliverInOrder(clients, 2000, received_));
  EXPECT_EQ(listener_->counters().cut, 0u);
}

struct LimitCase {
  const char* name;
  StreamListener::Limits limits;
  const char* note;  // the limit the first note names
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class StreamListenerLimitTest : public StreamListenerTest, public ::testing::WithParamInterface<LimitCase> {};

// At a full limit a new connection takes the place of the one that has
// delivered least for the longest: one that never delivered, else the one
// with the oldest last message. The whole loopback network is one address
// (127.0.0.1, 127.0.2.x and ::1 alike). A run of such closes is said once,
// and each is counted.
TEST_P(StreamListenerLimitTest, ANewConnectionTakesThePlaceOfTheOneThatDeliveredLeast) {
  Listen(GetParam().limits);
  const auto closed = [](const std::unique_ptr<QTcpSocket>& socket) {
    return PumpUntil([&] { return socket->state() == QAbstractSocket::UnconnectedState; });
  };
  auto a = ConnectFrom("127.0.0.1");
  auto b = ConnectFrom("127.0.2.7");
  auto c = ConnectFrom("::1");
  ASSERT_TRUE(OpenAndClosedByALimit(3, 0));
  a->write("<13>a\n");
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 1; }));
  b->write("<13>b\n");
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 2; }));

  auto d = ConnectFrom("127.0.2.8");  // c never delivered
  ASSERT_TRUE(OpenAndClosedByALimit(3, 1));
  EXPECT_TRUE(closed(c));
  auto e = ConnectFrom("127.0.0.1");  // nor did d
  ASSERT_TRUE(OpenAndClosedByALimit(3, 2));
  EXPECT_TRUE(closed(d));
  e->write("<13>e\n");
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 3; }));
  auto f = ConnectFrom("127.0.2.9");  // a's message is the oldest
  ASSERT_TRUE(OpenAndClosedByALimit(3, 3));
  EXPECT_TRUE(closed(a));
  for (const auto* open : {&b, &e, &f}) EXPECT_EQ((*open)->state(), QAbstractSocket::ConnectedState);
  ASSERT_EQ(notes_.size(), 1u) << "one note for the run";
  EXPECT_NE(notes_[0].find("connection from ::1 closed for one from 127.0.2.8: " + std::string(GetParam().note)),
            std::string::npos)
      << notes_[0];

  // A connection that finds room ends the run; the next close is said again.
  f.reset();
  ASSERT_TRUE(OpenAndClosedByALimit(2, 3));
  auto g = ConnectFrom("127.0.0.1");
  ASSERT_TRUE(OpenAndClosedByALimit(3, 3));
  auto h = ConnectFrom("127.0.0.1");
  ASSERT_TRUE(OpenAndClosedByALimit(3, 4));
  EXPECT_TRUE(closed(g));
  EXPECT_EQ(NotesWith(" closed for one from "), 2u);

  b->write("<13>still served\n");
  h->write("<13>also served\n");
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 5; }));
}

INSTANTIATE_TEST_SUITE_P(Limits, StreamListenerLimitTest,
                         ::testing::Values(LimitCase{"InAll",
                                                     {.maxConnections = 3, .maxPerAddress = 10, .idle = 300s},
                                                     "3 connections open in all"},
                                           LimitCase{"PerAddress",
                                                     {.maxConnections = 10, .maxPerAddress = 3, .idle = 300s},
                                                     "3 connections open from this address"}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// The other local user `nobody`, in a child process: `count` connections
// from 127.0.2.1, 127.0.2.2, ..., each sending an empty line every 100 ms;
// one closed is opened again, one a round. It ends after a minute at the
// latest, or with this process.
class SlotHolder {
 public:
  SlotHolder(uid_t uid, gid_t gid, std::uint16_t port, int count) {
    pid_ = fork();
    if (pid_ != 0) return;
    // Only calls that are safe after a fork from here on.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(10);
    std::array<int, kMost> fds;
    fds.fill(-1);
    const timespec pause{0, 100'000'000};
    for (int round = 0; round < 600; ++round) {
      bool opened = false;
      for (int i = 0; i < count && i < kMost; ++i) {
        if (fds[i] < 0 && (round == 0 || !opened)) {
          fds[i] = Open(port, i);
          opened = true;
        }
        char byte;
        if (fds[i] >= 0 &&
            (send(fds[i], "\n", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 || recv(fds[i], &byte, 1, MSG_DONTWAIT) == 0)) {
          close(fds[i]);
          fds[i] = -1;
        }
      }
      nanosleep(&pause, nullptr);
    }
    _exit(0);
  }
  ~SlotHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  static constexpr int kMost = 64;
  static int Open(std::uint16_t port, int i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000200u + static_cast<std::uint32_t>(i) + 1);  // 127.0.2.(i + 1)
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
      return fd;
    }
    if (fd >= 0) close(fd);
    return -1;
  }
  pid_t pid_ = -1;
};

// Another local user holds every place it can get with connections that
// send only empty lines, from all over the loopback network; a real sender
// still delivers every message.
TEST_F(StreamListenerTest, OtherUserHoldingEverySlotKeepsNoRealSenderOut) {
  const std::optional<uid_t> other = OtherUser();
  if (!other) GTEST_SKIP() << "needs root, to run a client as nobody";
  const passwd* nobody = getpwuid(*other);
  ASSERT_NE(nobody, nullptr);
  Listen({.maxConnections = 8, .maxPerAddress = 4, .idle = 2s});
  SlotHolder holder(*other, nobody->pw_gid, listener_->port(), 12);
  ASSERT_TRUE(holder.started());
  // Past the idle time, with the holder opening one again every round.
  ASSERT_TRUE(PumpUntil([&] { return listener_->counters().open >= 4 && listener_->counters().refused >= 30; }));

  platform::UniqueFd sender(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(listener_->port());
  ASSERT_EQ(connect(sender.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
  const auto fromSender = [&] {
    std::vector<std::string> got;
    for (const Received& r : received_) {
      if (r.sender == kLoopback4) got.push_back(r.message);
    }
    return got;
  };
  std::vector<std::string> sent;
  std::string stream;
  for (int i = 1; i <= 1000; ++i) {
    sent.push_back("<13>real " + std::to_string(i));
    stream += sent.back() + "\n";
  }
  // The first message, then the rest once it came.
  const std::size_t first = sent[0].size() + 1;
  ASSERT_EQ(send(sender.get(), stream.data(), first, MSG_NOSIGNAL), static_cast<ssize_t>(first));
  ASSERT_TRUE(PumpUntil([&] { return fromSender().size() == 1; }, 10s)) << "the real sender was kept out";
  const std::string rest = stream.substr(first);
  ASSERT_EQ(send(sender.get(), rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()))
      << std::strerror(errno);
  ASSERT_TRUE(PumpUntil([&] { return fromSender().size() == 1000; }, 30s)) << fromSender().size();
  EXPECT_EQ(fromSender(), sent);
  EXPECT_EQ(listener_->counters().messages, 1000u) << "empty lines are no messages";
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

  // A connected TLS client that checks no certificate.
  std::unique_ptr<QTcpSocket> ConnectTls() {
    auto client = std::make_unique<QSslSocket>();
    client->setPeerVerifyMode(QSslSocket::VerifyNone);
    client->connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener_->port());
    QSslSocket& tls = *client;
    EXPECT_TRUE(PumpUntil([&] { return tls.isEncrypted(); }));
    return client;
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
  EXPECT_EQ(listener_->counters().handshakeError, static_cast<int>(::TlsRefusal::Failed));
  EXPECT_TRUE(received_.empty());

  QSslSocket client;
  client.setPeerVerifyMode(QSslSocket::VerifyNone);
  client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener_->port());
  ASSERT_TRUE(PumpUntil([&] { return client.isEncrypted(); }));
  client.write("15 <13>over TLS, 1<13>and LF\n");
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 2; }));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"<13>over TLS, 1", "<13>and LF"}));
}

TEST_F(TlsListenerTest, ManyBusyConnectionsEachDeliverEveryLineInOrder) {
  QSslConfiguration config;
  ASSERT_TRUE(Succeeded(receiver::MakeTlsConfiguration(kServer, {cert_, key_, ""}, config)));
  Listen({.maxConnections = 256, .maxPerAddress = 256, .idle = 300s}, config);
  std::vector<std::unique_ptr<QTcpSocket>> clients;
  for (int i = 0; i < 50; ++i) clients.push_back(ConnectTls());
  ASSERT_TRUE(Opened(50));
  EXPECT_TRUE(ManyConnectionsDeliverInOrder(clients, 2000, received_));
}

// What the TLS layer took from the kernel but the listener did not read yet
// (there was no room) is read once there is room again, though nothing more
// comes over the connection: the last lines do not wait for more input.
TEST_F(TlsListenerTest, LinesHeldInsideTheTlsLayerArriveWithoutFurtherInput) {
  QSslConfiguration config;
  ASSERT_TRUE(Succeeded(receiver::MakeTlsConfiguration(kServer, {cert_, key_, ""}, config)));
  Listen({.maxConnections = 10, .maxPerAddress = 10, .idle = 300s}, config);
  std::size_t room = 0;
  listener_->SetRoom([&room] { return room; });
  auto client = ConnectTls();
  ASSERT_TRUE(Opened(1));
  // Several records and more than one read, then silence: the TLS layer
  // takes in what it can while the listener reads nothing.
  std::string bytes;
  for (int n = 0; n < 30000; ++n) bytes += "<13>held line " + std::to_string(n) + "\n";
  client->write(bytes.data(), static_cast<qint64>(bytes.size()));
  PumpUntil([] { return false; }, 500ms);
  EXPECT_TRUE(received_.empty());
  room = StreamListener::kRoomForARead;
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 30000; })) << received_.size();
  EXPECT_EQ(received_.back().message, "<13>held line 29999");
}

// With a CA file every client must show a certificate the CA signed: one
// without, or with a certificate of its own making, is refused with the
// reason; one the CA signed is heard.
TEST_F(TlsListenerTest, ClientCertificatesAreCheckedAgainstTheCaFile) {
  const auto run = [](const QStringList& args) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), args);
    return openssl.waitForFinished(60'000) && openssl.exitCode() == 0;
  };
  const auto q = [](const std::string& path) { return QString::fromStdString(path); };
  const std::string signedKey = tmp_.file("client-key.pem"), signedCert = tmp_.file("client-cert.pem");
  const std::string request = tmp_.file("client.csr");
  const std::string ownKey = tmp_.file("own-key.pem"), ownCert = tmp_.file("own-cert.pem");
  const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  ASSERT_TRUE(run(QStringList{"req", "-new"} + ec +
                  QStringList{"-keyout", q(signedKey), "-out", q(request), "-subj", "/CN=client"}));
  ASSERT_TRUE(run({"x509", "-req", "-in", q(request), "-CA", q(cert_), "-CAkey", q(key_), "-CAcreateserial", "-out",
                   q(signedCert), "-days", "2"}));
  ASSERT_TRUE(run(QStringList{"req", "-x509"} + ec +
                  QStringList{"-keyout", q(ownKey), "-out", q(ownCert), "-subj", "/CN=own", "-days", "2"}));

  QSslConfiguration config;
  ASSERT_TRUE(Succeeded(receiver::MakeTlsConfiguration(kServer, {cert_, key_, cert_}, config)));
  Listen({.maxConnections = 10, .maxPerAddress = 10, .idle = 300s}, config);
  const auto client = [&](const std::string& cert, const std::string& key) {
    auto socket = std::make_unique<QSslSocket>();
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    if (!cert.empty()) {
      socket->setLocalCertificate(q(cert));
      socket->setPrivateKey(q(key), QSsl::Ec);
    }
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener_->port());
    return socket;
  };
  struct Refused {
    const char* name;
    std::string cert, key;
    ::TlsRefusal refusal;
  };
  const Refused cases[] = {
      {"no certificate", "", "", ::TlsRefusal::NoCertificate},
      {"its own certificate", ownCert, ownKey, ::TlsRefusal::UnknownIssuer},
  };
  std::uint64_t failed = 0;
  for (const Refused& c : cases) {
    auto refused = client(c.cert, c.key);
    ASSERT_TRUE(PumpUntil([&] { return listener_->counters().handshakeFailed == failed + 1; })) << c.name;
    ++failed;
    EXPECT_EQ(listener_->counters().handshakeError, static_cast<int>(c.refusal)) << c.name;
  }
  auto heard = client(signedCert, signedKey);
  ASSERT_TRUE(PumpUntil([&] { return heard->isEncrypted(); }));
  heard->write("<13>signed by the CA\n");
  ASSERT_TRUE(PumpUntil([&] { return received_.size() == 1; }));
  EXPECT_EQ(received_[0].message, "<13>signed by the CA");
  EXPECT_EQ(listener_->counters().handshakeFailed, failed);
}

// A client that never reads: it sends its lines and closes at once, while
// the listener has not read them yet (no room). Whatever the listener wrote
// to it after the handshake would lie unread at its close, and its kernel
// would answer the close with a reset that throws away the lines still
// waiting at the listener's end. Every line arrives.
TEST_F(TlsListenerTest, AClientThatNeverReadsLosesNothingAtItsClose) {
  QSslConfiguration config;
  ASSERT_TRUE(Succeeded(receiver::MakeTlsConfiguration(kServer, {cert_, key_, ""}, config)));
  Listen({.maxConnections = 10, .maxPerAddress = 10, .idle = 300s}, config);
  std::size_t room = StreamListener::kRoomForARead;
  listener_->SetRoom([&room] { return room; });

  platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(listener_->port());
  ASSERT_EQ(connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  SSL_set_fd(ssl.get(), fd.get());
  // The handshake on a thread of its own: the listener answers from this
  // thread's event loop.
  std::atomic<int> handshake = 0;
  std::thread client([&] { handshake = SSL_connect(ssl.get()); });
  ASSERT_TRUE(PumpUntil([&] { return listener_->counters().open == 1 && handshake != 0; }));
  client.join();
  ASSERT_EQ(handshake, 1);
  // The listener has finished its part of the handshake once it reads the
  // lines; with no room it reads none.
  PumpUntil([] { return false; }, 200ms);
  room = 0;
  std::string bytes;
  for (int n = 0; n < 1000; ++n) bytes += "<13>unread line " + std::to_string(n) + "\n";
  ASSERT_EQ(SSL_write(ssl.get(), bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
  fd.reset();  // no close alert, nothing read: as a client that just ends
  PumpUntil([] { return false; }, 200ms);
  room = StreamListener::kRoomForARead;
  ASSERT_TRUE(PumpUntil([&] { return received_.size() >= 1000 || listener_->counters().open == 0; }));
  ASSERT_TRUE(PumpUntil([&] { return listener_->counters().open == 0; }));
  EXPECT_EQ(received_.size(), 1000u);
  if (!received_.empty()) {
    EXPECT_EQ(received_.back().message, "<13>unread line 999");
  }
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
