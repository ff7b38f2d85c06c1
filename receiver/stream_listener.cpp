#include "receiver/stream_listener.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/sender_address.h"
#include "platform/tcp_listen.h"

namespace receiver {

namespace {

// What Qt may buffer of one connection before the listener reads it; beyond
// it the kernel's window holds the sender back.
constexpr qint64 kReadBufferBytes = 64 * 1024;
// Room for a burst of connections, such as many senders coming back at once.
constexpr int kBacklog = 1024;

// The connection's peer from its socket, IPv4 as IPv4-mapped IPv6; false when
// the kernel cannot say (the connection is already gone).
bool PeerOf(int fd, PeerAddress& peer) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  peer.fill(0);
  if (address.ss_family == AF_INET6) {
    std::memcpy(peer.data(), &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
    return true;
  }
  if (address.ss_family == AF_INET) {
    peer[10] = peer[11] = 0xFF;
    std::memcpy(peer.data() + 12, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, 4);
    return true;
  }
  return false;
}

std::string AddressText(const PeerAddress& peer) {
  char text[SenderAddress::kTextMax];
  return std::string(text, SenderAddress::FromIpv6(peer).Put(text));
}

}  // namespace

struct StreamListener::Connection {
  QTcpSocket* socket = nullptr;  // owned by the listener (Qt parent)
  PeerAddress peer{};
  StreamFramer framer;
  std::chrono::steady_clock::time_point lastHeard;
};

StreamListener::StreamListener(Handler handler, Limits limits, std::optional<QSslConfiguration> tls, Note note)
    : handler_(std::move(handler)), limits_(limits), tls_(std::move(tls)), note_(std::move(note)) {
  setMaxPendingConnections(limits_.maxConnections);
  // Often enough that a connection is closed within a second of its idle
  // time, and no more often than that.
  idleSweep_.setInterval(std::min<std::chrono::milliseconds>(limits_.idle, std::chrono::seconds(1)));
  connect(&idleSweep_, &QTimer::timeout, this, &StreamListener::CloseIdle);
  roomWait_.setSingleShot(true);
  roomWait_.setInterval(std::chrono::milliseconds(5));
  connect(&roomWait_, &QTimer::timeout, this, &StreamListener::ReadWaiting);
}

StreamListener::~StreamListener() {
  idleSweep_.stop();
  // The sockets are the listener's children; their signals must not reach a
  // listener that is going.
  for (auto& [socket, connection] : connections_) socket->disconnect(this);
}

platform::Error StreamListener::Listen(std::uint16_t port) {
  platform::TcpListenSocket listening;
  if (platform::Error err = platform::ListenTcp(port, kBacklog, listening); !err.ok()) return err;
  if (!setSocketDescriptor(listening.fd.get())) {
    return platform::Error(EINVAL, "setSocketDescriptor", std::to_string(listening.port));
  }
  listening.fd.release();  // QTcpServer owns it now
  port_ = listening.port;
  idleSweep_.start();
  return platform::Error();
}

StreamListener::Counters StreamListener::counters() const {
  Counters c = counters_;
  c.open = connections_.size();
  return c;
}

void StreamListener::Tell(const std::string& text) const {
  if (note_) note_(text);
}

void StreamListener::incomingConnection(qintptr descriptor) {
  const int fd = static_cast<int>(descriptor);
  PeerAddress peer{};
  if (!PeerOf(fd, peer)) {
    ::close(fd);
    return;
  }
  std::string refusal;
  if (static_cast<int>(connections_.size()) >= limits_.maxConnections) {
    refusal = std::to_string(limits_.maxConnections) + " connections open in all";
  } else if (const auto same = perAddress_.find(peer);
             same != perAddress_.end() && same->second >= limits_.maxPerAddress) {
    refusal = std::to_string(limits_.maxPerAddress) + " connections open from this address";
  }
  if (!refusal.empty()) {
    ::close(fd);
    ++counters_.refused;
    Tell("connection from " + AddressText(peer) + " refused: " + refusal);
    return;
  }

  QTcpSocket* socket = tls_ ? new QSslSocket(this) : new QTcpSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    ::close(fd);  // not taken over by the socket
    socket->deleteLater();
    return;
  }
  socket->setReadBufferSize(kReadBufferBytes);
  auto connection = std::make_unique<Connection>();
  connection->socket = socket;
  connection->peer = peer;
  connection->lastHeard = std::chrono::steady_clock::now();
  Connection& c = *connection;
  connections_.emplace(socket, std::move(connection));
  ++perAddress_[peer];

  connect(socket, &QTcpSocket::readyRead, this, [this, &c] { OnReadable(c); });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] { OnClosed(socket); });
  connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
    const QPointer<QTcpSocket> guarded(socket);
    if (auto* ssl = qobject_cast<QSslSocket*>(socket); ssl != nullptr && !ssl->isEncrypted()) {
      ++counters_.handshakeFailed;
      const auto found = connections_.find(socket);
      Tell("TLS handshake with " + (found != connections_.end() ? AddressText(found->second->peer) : std::string("?")) +
           " failed: " + socket->errorString().toStdString());
    }
    // The end of the connection comes as its own signal or not at all: close
    // it from the event loop, once this signal is done with the socket.
    if (error != QAbstractSocket::RemoteHostClosedError) {
      QMetaObject::invokeMethod(
          this,
          [this, guarded] {
            if (guarded) OnClosed(guarded.data());
          },
          Qt::QueuedConnection);
    }
  });
  if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
    ssl->setSslConfiguration(*tls_);
    ssl->startServerEncryption();
  }
}

void StreamListener::OnReadable(Connection& c, bool closing) {
  c.lastHeard = std::chrono::steady_clock::now();
  const StreamFramer::Sink sink = [this, &c](const StreamFramer::Message& message) { Deliver(c.peer, message); };
  for (;;) {
    if (!closing && !HasRoom()) {
      // Qt's buffer fills, then the kernel's, then the sender waits.
      roomWait_.start();
      break;
    }
    const qint64 n = c.socket->read(reinterpret_cast<char*>(buffer_.data()), static_cast<qint64>(buffer_.size()));
    if (n <= 0) break;
    c.framer.Feed(std::span<const unsigned char>(buffer_.data(), static_cast<std::size_t>(n)), sink);
  }
}

void StreamListener::Deliver(const PeerAddress& sender, const StreamFramer::Message& message) {
  ++counters_.messages;
  if (message.cut) ++counters_.cut;
  handler_(sender, message.data);
}

void StreamListener::ReadWaiting() {
  std::vector<Connection*> waiting;
  for (const auto& [socket, connection] : connections_) {
    if (socket->bytesAvailable() > 0) waiting.push_back(connection.get());
  }
  for (Connection* c : waiting) {
    if (!HasRoom()) break;  // OnReadable started the wait again
    OnReadable(*c);
  }
  if (!waiting.empty() && !HasRoom()) roomWait_.start();
}

void StreamListener::OnClosed(QTcpSocket* socket) {
  const auto found = connections_.find(socket);
  if (found == connections_.end()) return;
  Connection& c = *found->second;
  // What came with the close is read, and a message under way kept.
  OnReadable(c, true);
  c.framer.Finish([this, &c](const StreamFramer::Message& message) { Deliver(c.peer, message); });
  Remove(socket);
}

void StreamListener::Remove(QTcpSocket* socket) {
  const auto found = connections_.find(socket);
  if (found == connections_.end()) return;
  const PeerAddress peer = found->second->peer;
  connections_.erase(found);
  if (--perAddress_[peer] <= 0) perAddress_.erase(peer);
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void StreamListener::CloseIdle() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<QTcpSocket*> idle;
  for (const auto& [socket, connection] : connections_) {
    if (now - connection->lastHeard >= limits_.idle) idle.push_back(socket);
  }
  for (QTcpSocket* socket : idle) {
    ++counters_.idleClosed;
    Tell("connection from " + AddressText(connections_.at(socket)->peer) + " closed: idle for " +
         std::to_string(limits_.idle.count()) + " s");
    OnClosed(socket);
  }
}

platform::Error MakeTlsConfiguration(const std::string& certFile, const std::string& keyFile,
                                     const std::string& caFile, QSslConfiguration& out) {
  if (!QSslSocket::supportsSsl()) return platform::Error(ENOTSUP, "TLS backend", "OpenSSL");
  const auto read = [](const std::string& path, QByteArray& data) -> platform::Error {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
      return platform::Error(file.exists() ? EACCES : ENOENT, "open", path);
    }
    data = file.readAll();
    return platform::Error();
  };

  // The key is the server's identity: a key that others may read is no
  // secret any more, and is refused rather than used.
  struct stat st {};
  if (stat(keyFile.c_str(), &st) != 0) return platform::Error::FromErrno("stat", keyFile);
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) return platform::Error(EPERM, "key file", keyFile);

  QByteArray certData;
  QByteArray keyData;
  if (platform::Error err = read(certFile, certData); !err.ok()) return err;
  if (platform::Error err = read(keyFile, keyData); !err.ok()) return err;
  const QList<QSslCertificate> chain = QSslCertificate::fromData(certData, QSsl::Pem);
  if (chain.isEmpty()) return platform::Error(EBADMSG, "certificate file", certFile);
  QSslKey key;
  for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
    key = QSslKey(keyData, algorithm, QSsl::Pem, QSsl::PrivateKey);
    if (!key.isNull()) break;
  }
  if (key.isNull()) return platform::Error(EBADMSG, "key file", keyFile);

  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setLocalCertificateChain(chain);
  config.setPrivateKey(key);
  config.setProtocol(QSsl::TlsV1_2OrLater);
  if (caFile.empty()) {
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
  } else {
    QByteArray caData;
    if (platform::Error err = read(caFile, caData); !err.ok()) return err;
    const QList<QSslCertificate> authorities = QSslCertificate::fromData(caData, QSsl::Pem);
    if (authorities.isEmpty()) return platform::Error(EBADMSG, "CA file", caFile);
    config.setCaCertificates(authorities);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
  }
  out = config;
  return platform::Error();
}

}  // namespace receiver
