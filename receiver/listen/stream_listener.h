// A syslog listener over TCP (RFC 6587), or over TLS (RFC 5425) when it is
// given a TLS configuration (a server's: receiver/tls/tls_files.h): it
// accepts connections on one port, reads what each sends, and hands every
// message (framed by a StreamFramer of its own) to the handler with the
// sender's address, in the order the connection sent them.
//
// Limits keep one client from hurting the others. When `maxConnections` are
// open in all, or `maxPerAddress` from the new connection's address, the new
// one takes the place of the open one (of that address, when that limit is
// full) that has delivered least for the longest: the oldest last message,
// none being the oldest, then the fewest messages, then the oldest
// connection. So connections that never deliver give way first, and a sender
// whose messages come cannot be kept out by others that only hold a place.
// The whole loopback network (127.0.0.0/8, ::1) is one address: on this host
// any user has all of it. A connection that sent nothing but empty messages
// for `idle` is closed, as is a TLS connection whose handshake has not ended
// by then; each connection holds at most its framer's message, and for TLS
// the one TLS record its TLS layer is reading. The listener never writes to a connection (TLS's
// own records aside), so a client that never reads costs nothing. A
// connection's message under way when it closes is handed over as far as it
// came, cut and unfinished unless its sender closed it after a last line
// without trailer (StreamFramer::Finish).
//
// Unlike a datagram, a stream can wait: while the room the owner reports
// (SetRoom) is short of what one read may turn into, the listener reads
// nothing and looks again shortly; the senders are held back by TCP itself
// and nothing is lost.
//
// The connections are watched together in one epoll set
// (platform/epoll_set.h), so an idle connection costs nothing at a wake-up.
// Each connection that is ready is read until it would block (plain TCP
// straight from its socket, TLS through its TlsSession until the TLS layer
// wants more from the socket), at most kReadsPerWake reads a wake-up so that
// a busy connection leaves the others (and the owner's other events) their
// turn. A TLS connection stopped early may hold bytes inside its TLS layer,
// which no watch of the socket reports: it is read again at the event loop's
// next turn, or when there is room again. A wake-up that emptied every
// connection it read and found less than kRestBelow bytes in all, within kRest
// of the wake-up that read before it or of the end of a rest, is followed by a
// rest (kRest) in which no connection is watched: what comes meanwhile
// waits in the kernel and is read at once when the rest ends, so that a slow
// steady sender costs one wake-up for many messages instead of one each; a
// wake-up that found more is followed by none, so that a fast sender never
// waits for the rest. The first message after a quiet time is handed over at
// once, a later one waits at most the rest.
//
// Threads: create, use and destroy it on one thread that runs a Qt event loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>

#include "common/syslog/stream_framer.h"
#include "platform/epoll_set.h"
#include "platform/error.h"
#include "platform/ip_address.h"
#include "receiver/listen/tls_session.h"

namespace receiver {

class StreamListener : public QTcpServer {
  Q_OBJECT

 public:
  struct Limits {
    int maxConnections = 256;
    int maxPerAddress = 32;
    std::chrono::seconds idle{300};
  };
  struct Counters {
    std::uint64_t open = 0;             // connections open now
    std::uint64_t messages = 0;         // messages handed over since the start
    std::uint64_t cut = 0;              // of those, cut at StreamFramer::kMessageMax or unfinished
    std::uint64_t refused = 0;          // connections closed by a limit, each to make room for a new one
    std::uint64_t idleClosed = 0;       // connections closed after the idle time
    std::uint64_t handshakeFailed = 0;  // TLS connections whose handshake failed
    int handshakeError = 0;             // why the last of them failed: a TlsRefusal
  };
  // `sender` is the connection's peer as the listener accepted it (an IPv4
  // peer as IPv4, also on the dual-stack socket).
  using Handler = std::function<void(const IpAddress& sender, std::span<const unsigned char> message)>;
  // What the listener has to say about a connection (one closed for a new
  // one, failed handshake), for the trace; one line without its end. Of a
  // run of connections closed for new ones only the first is said, until a
  // connection finds room again.
  using Note = std::function<void(const std::string& text)>;

  // Plain TCP without `tls`.
  StreamListener(Handler handler, Limits limits, std::optional<QSslConfiguration> tls = std::nullopt, Note note = {});
  ~StreamListener() override;

  // Binds `port` on every interface (IPv6 and IPv4) and starts accepting.
  // Fails as platform::ListenTcp does.
  platform::Error Listen(std::uint16_t port);

  // What the handler's lines may take up now, in bytes; the listener reads
  // only while it is at least kRoomForARead. Without it, room is unlimited.
  void SetRoom(std::function<std::size_t()> room) { room_ = std::move(room); }
  // The bytes read at once from a connection, and the most their lines can
  // take: every message at least two bytes, each line at most 77 bytes for
  // them, and a message held from before (at most a whole line) on top.
  static constexpr std::size_t kReadBytes = 16 * 1024;
  static constexpr std::size_t kRoomForARead = 1024 * 1024;
  // How long the connections rest after a wake-up that found little,
  // and how often a listener that waits for room looks again.
  static constexpr std::chrono::milliseconds kRest{5};
  // A wake-up that read less than this from its connections, all of them
  // drained, rests.
  static constexpr std::size_t kRestBelow = 16 * 1024;

  std::uint16_t port() const { return port_; }
  bool tls() const { return tls_.has_value(); }
  Counters counters() const;

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  struct Connection;
  using Id = std::uint64_t;
  // Reads the connections one wake-up of the epoll set found ready.
  void OnReady(std::span<const platform::EpollSet::Ready> ready);
  // Reads the connections `ids` (those gone are skipped); then rests them
  // all when little came, stops watching them while there is no room, and
  // comes back soon for what a TLS layer holds.
  void ReadSome(std::span<const Id> ids);
  // Reads again the TLS connections whose TLS layer held bytes.
  void ReadHeld();
  // Reads a plain connection's socket, or a TLS connection's handshake and
  // data, until it would block, at most kReadsPerWake times and while there
  // is room, adding what it read to `bytes`; closes it at its end. False
  // when it may have more.
  bool ReadPlain(Connection& connection, std::size_t& bytes);
  bool ReadTls(Connection& connection, std::size_t& bytes);
  // Watches the connection for room to write too (its TLS layer waits to
  // write), or no more; closes it when that fails.
  void WatchWrite(Connection& connection, bool on);
  // Stops watching the connections until ResumeWaiting.
  void Pause();
  // Takes the handshakes under way a step further, while the connections are
  // not watched for want of room.
  void StepHandshakes();
  // Ends the rests, and the waits for room when there is room again.
  void ResumeWaiting();
  // What the connection's framer hands its messages to: Deliver.
  StreamFramer::Sink SinkFor(Connection& connection);
  // Feeds the first `bytes` of buffer_ to the connection's framer; notes
  // when the connection was last heard and last delivered.
  void Take(Connection& connection, std::size_t bytes);
  // Counts a message of `sender` and hands it over.
  void Deliver(const IpAddress& sender, const StreamFramer::Message& message);
  // Reads what is left (room or not, as the connection goes), hands over a
  // message under way and removes the connection. `end` is how the
  // connection ended; none when the listener ends it, when a plain
  // connection's end of stream found in what is left says the sender closed.
  void Close(Id id, std::optional<StreamFramer::End> end);
  void CloseIdle();
  // When a limit is full for a new connection from `peer`, closes the open
  // one that gives way to it, and says so once a run. False when none can
  // (a limit of 0): the new one is refused.
  bool MakeRoom(const IpAddress& peer);
  bool HasRoom() const { return !room_ || room_() >= kRoomForARead; }
  void Tell(const std::string& text) const;

  Handler handler_;
  const Limits limits_;
  const std::optional<QSslConfiguration> tls_;
  Note note_;
  std::uint16_t port_ = 0;
  Id nextId_ = 0;
  std::map<Id, std::unique_ptr<Connection>> connections_;
  std::map<IpAddress, int> perAddress_;  // by LimitAddress
  bool makingRoom_ = false;              // in a run of connections closed for new ones
  std::function<std::size_t()> room_;
  QTimer idleSweep_;
  std::unique_ptr<TlsServerContext> tlsContext_;  // for a TLS listener, once it listens
  // The connections, by id.
  platform::EpollSet epoll_;
  std::vector<Id> readyIds_;
  // Single shot: ends the rest of the connections, and tries again the reads
  // that found no room.
  QTimer resume_;
  bool paused_ = false;                                // the epoll set is not watched until resume_
  std::chrono::steady_clock::time_point lastRead_{};   // the last wake-up that read bytes
  std::chrono::steady_clock::time_point restEnded_{};  // the last rest's (or wait's) end
  // TLS connections whose TLS layer holds bytes not read yet, read again
  // from again_ (single shot, at the event loop's next turn) or resume_.
  std::vector<Id> held_;
  QTimer again_;
  Counters counters_;
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(kReadBytes);
};

}  // namespace receiver
