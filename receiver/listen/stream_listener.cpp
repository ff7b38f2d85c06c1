#include "receiver/listen/stream_listener.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <tuple>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/syslog/receiver_counters.h"
#include "platform/ip_address.h"
#include "platform/tcp_listen.h"
#include "platform/unique_fd.h"
#include "receiver/listen/tls_session.h"

namespace receiver {

namespace {

// Room for a burst of connections, such as many senders coming back at once.
constexpr int kBacklog = 1024;
// Reads of a plain connection per wake-up: a connection that always has more
// leaves the others their turn after this many (the epoll set reports it
// again at the next wake-up).
constexpr int kReadsPerWake = 16;

// The connection's peer from its socket; false when the kernel cannot say
// (the connection is already gone).
bool PeerOf(int fd, IpAddress& peer) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  if (address.ss_family == AF_INET6) {
    peer = IpAddress::FromIpv6(
        std::span<const unsigned char, 16>(reinterpret_cast<const sockaddr_in6&>(address).sin6_addr.s6_addr, 16));
    return true;
  }
  if (address.ss_family == AF_INET) {
    peer = IpAddress::FromIpv4(ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr));
    return true;
  }
  return false;
}

std::string AddressText(const IpAddress& peer) {
  char text[IpAddress::kTextMax];
  return std::string(text, peer.Put(text));
}

// The address the limit per address counts `peer` under: the loopback
// network is one, as every local user can send from all of it.
IpAddress LimitAddress(const IpAddress& peer) {
  static const IpAddress kLoopback = IpAddress::FromIpv4(INADDR_LOOPBACK);
  static constexpr std::array<unsigned char, 16> kIpv6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (peer.IsIpv4() ? peer.Ipv4() >> 24 == 127 : peer.Ipv6() == kIpv6Loopback) return kLoopback;
  return peer;
}

}  // namespace

struct StreamListener::Connection {
  Id id = 0;
  // Its socket, watched in the listener's epoll set.
  platform::UniqueFd fd;
  // TLS over the socket, for a TLS listener.
  std::unique_ptr<TlsSession> tls;
  bool watchingWrite = false;  // the TLS layer waits for room to write
  IpAddress peer;
  StreamFramer framer;
  std::chrono::steady_clock::time_point lastHeard;      // the last bytes that were more than empty messages
  std::chrono::steady_clock::time_point lastMessage{};  // the clock's epoch until the first
  std::uint64_t messages = 0;
};

StreamListener::StreamListener(Handler handler, Limits limits, std::optional<QSslConfiguration> tls, Note note)
    : handler_(std::move(handler)), limits_(limits), tls_(std::move(tls)), note_(std::move(note)) {
  setMaxPendingConnections(limits_.maxConnections);
  // Often enough that a connection is closed within a second of its idle
  // time, and no more often than that.
  idleSweep_.setInterval(std::min<std::chrono::milliseconds>(limits_.idle, std::chrono::seconds(1)));
  connect(&idleSweep_, &QTimer::timeout, this, &StreamListener::CloseIdle);
  resume_.setSingleShot(true);
  resume_.setInterval(kRest);
  connect(&resume_, &QTimer::timeout, this, &StreamListener::ResumeWaiting);
  again_.setSingleShot(true);
  again_.setInterval(0);
  connect(&again_, &QTimer::timeout, this, &StreamListener::ReadHeld);
}

StreamListener::~StreamListener() {
  idleSweep_.stop();
  resume_.stop();
  again_.stop();
}

platform::Error StreamListener::Listen(std::uint16_t port) {
  if (tls_) {
    if (platform::Error err = TlsServerContext::Make(*tls_, tlsContext_); !err.ok()) return err;
  }
  if (platform::Error err = epoll_.Open([this](std::span<const platform::EpollSet::Ready> ready) { OnReady(ready); });
      !err.ok()) {
    return err;
  }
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

bool StreamListener::MakeRoom(const IpAddress& peer) {
  const IpAddress address = LimitAddress(peer);
  const auto same = perAddress_.find(address);
  const bool addressFull = same != perAddress_.end() && same->second >= limits_.maxPerAddress;
  if (!addressFull && static_cast<int>(connections_.size()) < limits_.maxConnections) {
    makingRoom_ = false;
    return true;
  }
  const auto weaker = [](const Connection& a, const Connection& b) {
    return std::tie(a.lastMessage, a.messages, a.id) < std::tie(b.lastMessage, b.messages, b.id);
  };
  const Connection* victim = nullptr;
  for (const auto& [id, connection] : connections_) {
    if (addressFull && LimitAddress(connection->peer) != address) continue;
    if (victim == nullptr || weaker(*connection, *victim)) victim = connection.get();
  }
  ++counters_.refused;
  if (victim == nullptr) return false;  // a limit of 0
  if (!std::exchange(makingRoom_, true)) {
    Tell("connection from " + AddressText(victim->peer) + " closed for one from " + AddressText(peer) + ": " +
         (addressFull ? std::to_string(limits_.maxPerAddress) + " connections open from this address"
                      : std::to_string(limits_.maxConnections) + " connections open in all") +
         "; more such closes go unsaid until a connection finds room");
  }
  Close(victim->id, std::nullopt);
  return true;
}

void StreamListener::incomingConnection(qintptr descriptor) {
  platform::UniqueFd fd(static_cast<int>(descriptor));
  IpAddress peer;
  if (!PeerOf(fd.get(), peer) || !MakeRoom(peer)) return;

  const Id id = nextId_++;
  auto connection = std::make_unique<Connection>();
  Connection& c = *connection;
  c.id = id;
  c.peer = peer;
  c.lastHeard = std::chrono::steady_clock::now();
  // Every read and write passes MSG_DONTWAIT (the TLS layer's too): one that
  // finds nothing never holds the event loop, whatever mode the socket was
  // accepted in.
  if (platform::Error err = epoll_.Add(fd.get(), id); !err.ok()) {
    Tell("connection from " + AddressText(peer) + " refused: " + err.Describe());
    return;
  }
  if (tlsContext_) c.tls = std::make_unique<TlsSession>(*tlsContext_, fd.get());
  c.fd = std::move(fd);
  connections_.emplace(id, std::move(connection));
  ++perAddress_[LimitAddress(peer)];
  // A client's first bytes may be here already.
  if (c.tls) {
    const Id ids[] = {id};
    ReadSome(ids);
  }
}

void StreamListener::OnReady(std::span<const platform::EpollSet::Ready> ready) {
  readyIds_.clear();
  for (const platform::EpollSet::Ready& r : ready) readyIds_.push_back(r.key);
  ReadSome(readyIds_);
}

void StreamListener::ReadSome(std::span<const Id> ids) {
  std::size_t bytes = 0;
  bool drained = true;
  for (const Id id : ids) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) continue;  // closed earlier in this wake-up
    Connection& c = *found->second;
    drained = (c.tls ? ReadTls(c, bytes) : ReadPlain(c, bytes)) && drained;
  }
  // A rest pays only when more comes during it: after a read within kRest of
  // the one before, or of the end of a rest (what came during it). A trickle
  // slower than that is read as it comes.
  bool steady = false;
  if (bytes != 0) {
    const auto now = std::chrono::steady_clock::now();
    steady = now - lastRead_ < kRest || now - restEnded_ < kRest;
    lastRead_ = now;
  }
  if (!HasRoom()) {
    // The kernel's buffers fill, then the senders wait.
    Pause();
  } else if (!held_.empty()) {
    // What the TLS layer holds is read at the next turn of the event loop.
    if (!again_.isActive()) again_.start();
  } else if (drained && bytes < kRestBelow && steady) {
    // Little came, and often: what comes next waits out the rest and is
    // read in one go.
    Pause();
  }
}

void StreamListener::ReadHeld() {
  const std::vector<Id> held = std::exchange(held_, {});
  ReadSome(held);
}

bool StreamListener::ReadPlain(Connection& c, std::size_t& bytes) {
  for (int round = 0; round < kReadsPerWake; ++round) {
    if (!HasRoom()) return false;
    const ssize_t n = ::recv(c.fd.get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (n > 0) {
      bytes += static_cast<std::size_t>(n);
      Take(c, static_cast<std::size_t>(n));
      // Drained, as far as one can tell without another call.
      if (static_cast<std::size_t>(n) < buffer_.size()) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    Close(c.id, n == 0 ? StreamFramer::End::Closed : StreamFramer::End::Broken);  // the sender's end or a reset
    return true;
  }
  return false;
}

void StreamListener::WatchWrite(Connection& c, bool on) {
  if (c.watchingWrite == on) return;
  if (platform::Error err = epoll_.WatchWrite(c.fd.get(), c.id, on); !err.ok()) {
    Tell("connection from " + AddressText(c.peer) + " closed: " + err.Describe());
    Close(c.id, std::nullopt);
    return;
  }
  c.watchingWrite = on;
}

bool StreamListener::ReadTls(Connection& c, std::size_t& bytes) {
  TlsSession& tls = *c.tls;
  if (!tls.encrypted()) {
    const TlsSession::Want want = tls.Handshake();
    if (want == TlsSession::Want::Read || want == TlsSession::Want::Write) {
      WatchWrite(c, want == TlsSession::Want::Write);
      return true;
    }
    if (want != TlsSession::Want::Nothing) {
      ++counters_.handshakeFailed;
      counters_.handshakeError = static_cast<int>(tls.refusal());
      Tell("TLS handshake with " + AddressText(c.peer) + " failed: " + tls.failure());
      Close(c.id, StreamFramer::End::Broken);
      return true;
    }
    const Id id = c.id;
    WatchWrite(c, false);
    if (!connections_.contains(id)) return true;  // closed: `c` is gone
  }
  for (int round = 0; round < kReadsPerWake; ++round) {
    if (!HasRoom()) {
      // The TLS layer's buffer waits, then the kernel's, then the sender;
      // what waits unread counts as heard.
      c.lastHeard = std::chrono::steady_clock::now();
      held_.push_back(c.id);
      return false;
    }
    std::size_t got = 0;
    const TlsSession::Want want = tls.Read(buffer_.data(), buffer_.size(), got);
    if (want == TlsSession::Want::Nothing) {
      bytes += got;
      Take(c, got);
      continue;
    }
    if (want == TlsSession::Want::Read || want == TlsSession::Want::Write) {
      WatchWrite(c, want == TlsSession::Want::Write);
      return true;
    }
    Close(c.id, want == TlsSession::Want::Closed ? StreamFramer::End::Closed : StreamFramer::End::Broken);
    return true;
  }
  // The socket's watch does not see what the TLS layer has read already.
  if (tls.Buffered()) held_.push_back(c.id);
  return false;
}

void StreamListener::Pause() {
  epoll_.SetWatching(false);
  paused_ = true;
  if (!resume_.isActive()) resume_.start();
}

void StreamListener::ResumeWaiting() {
  if (!HasRoom()) {
    // Handshakes go on meanwhile: they hand over no line, and a client
    // should not give up on one for want of room.
    if (tlsContext_) StepHandshakes();
    resume_.start();
    return;
  }
  // Watched again, a connection with something to read is read at once;
  // what the TLS layer holds is read now.
  if (std::exchange(paused_, false)) {
    epoll_.SetWatching(true);
    restEnded_ = std::chrono::steady_clock::now();
  }
  if (!held_.empty()) ReadHeld();
}

void StreamListener::StepHandshakes() {
  std::vector<Id> handshaking;
  for (const auto& [id, connection] : connections_) {
    if (connection->tls && !connection->tls->encrypted()) handshaking.push_back(id);
  }
  std::size_t bytes = 0;
  for (const Id id : handshaking) {
    const auto found = connections_.find(id);
    if (found != connections_.end()) ReadTls(*found->second, bytes);
  }
}

StreamFramer::Sink StreamListener::SinkFor(Connection& c) {
  return [this, &c](const StreamFramer::Message& message) {
    ++c.messages;
    Deliver(c.peer, message);
  };
}

void StreamListener::Take(Connection& c, std::size_t bytes) {
  const std::uint64_t before = c.messages;
  const bool heard = c.framer.Feed(std::span<const unsigned char>(buffer_.data(), bytes), SinkFor(c));
  if (!heard) return;
  c.lastHeard = std::chrono::steady_clock::now();
  if (c.messages != before) c.lastMessage = c.lastHeard;
}

void StreamListener::Deliver(const IpAddress& sender, const StreamFramer::Message& message) {
  ++counters_.messages;
  if (message.cut) ++counters_.cut;
  handler_(sender, message.data);
}

void StreamListener::Close(Id id, std::optional<StreamFramer::End> end) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  std::unique_ptr<Connection> connection = std::move(found->second);
  connections_.erase(found);
  Connection& c = *connection;
  // What came before the close is read, and a message under way kept.
  if (c.tls) {
    if (c.tls->encrypted()) {
      std::size_t got = 0;
      TlsSession::Want want;
      while ((want = c.tls->Read(buffer_.data(), buffer_.size(), got)) == TlsSession::Want::Nothing) Take(c, got);
      if (!end && want == TlsSession::Want::Closed) end = StreamFramer::End::Closed;
    }
  } else {
    ssize_t n;
    while ((n = ::recv(c.fd.get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) Take(c, static_cast<std::size_t>(n));
    }
    if (!end && n == 0) end = StreamFramer::End::Closed;
  }
  // The session goes before its descriptor, which closes with the connection.
  epoll_.Remove(c.fd.get());
  c.tls.reset();
  c.framer.Finish(SinkFor(c), end.value_or(StreamFramer::End::Broken));
  const IpAddress address = LimitAddress(c.peer);
  if (--perAddress_[address] <= 0) perAddress_.erase(address);
}

void StreamListener::CloseIdle() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<Id> idle;
  for (const auto& [id, connection] : connections_) {
    if (now - connection->lastHeard >= limits_.idle) idle.push_back(id);
  }
  for (const Id id : idle) {
    ++counters_.idleClosed;
    Tell("connection from " + AddressText(connections_.at(id)->peer) + " closed: idle for " +
         std::to_string(limits_.idle.count()) + " s");
    Close(id, std::nullopt);
  }
}

}  // namespace receiver
