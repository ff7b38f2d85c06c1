// The receiver's counters, which it reports to the server's window about once
// a second while it listens (outside stand-alone mode): one WM_ReceiverCounters
// per counter, wParam naming the counter (ReceiverCounter) and lParam its
// value. The counters of one report are sent together, the port last. The
// server keeps the last value of each; what it is sent comes from another
// process, possibly not the receiver at all, so TakeCounter checks it first.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

enum class ReceiverCounter : std::uint64_t {
  Received = 1,  // datagrams read from the socket since the receiver started
  KernelDrops,   // datagrams the kernel dropped for want of socket buffer
  RingRefused,   // lines that found the ring full and were lost
  Cut,           // datagrams longer than 8192 bytes, cut to their first 8192
  Port,          // the UDP port the receiver listens on
  // The stream listeners, TCP and then TLS, each reported only while it is
  // switched on, and before Port. State: 0 while it listens, else the error
  // number of its failure (EPERM: the key file is readable by others;
  // EBADMSG: the certificate, key or CA file is no PEM the receiver can use).
  TcpPort,
  TcpState,
  TcpOpen,        // connections open now
  TcpMessages,    // messages received since the start
  TcpRefused,     // connections closed for new ones at a limit (in all, or per address)
  TcpIdleClosed,  // connections closed after the idle time
  TlsPort,
  TlsState,
  TlsOpen,
  TlsMessages,
  TlsRefused,
  TlsIdleClosed,
  TlsHandshakeFailed,  // connections whose TLS handshake failed
  // Forwarding to a collector, reported only while it is switched on, and
  // before Port.
  ForwardState,     // a ForwardState
  ForwardError,     // 0, or the error number of the last failure to connect or send
  ForwardQueued,    // bytes of messages waiting to go (their own bytes)
  ForwardQueueMax,  // the bound of those bytes
  ForwardSent,      // messages handed to the collector since the start
  ForwardDropped,   // messages lost since the start: the queue was full, or they were left at the close
  // The queue's part on disk, reported only while there is one: the bytes
  // of its files not sent yet, their bound, and 0 or the error number that
  // stopped it taking messages.
  ForwardDiskQueued,
  ForwardDiskMax,
  ForwardDiskError,
  // The overflow spool, reported only while the receiver has one, and
  // before Port.
  SpoolBytes,    // bytes of lines in the spool now (closed pieces, and the open one)
  SpoolMax,      // the bound of those bytes
  SpoolDropped,  // lines lost since the start: the ring was full and the spool full or failing
  SpoolError,    // 0, or the error number of the spool's failure while it lasts
  // Why the TLS listener's last failed handshake failed (a TlsRefusal; 0
  // for none yet), reported with its other counters.
  TlsHandshakeError,
};

// Where forwarding stands.
enum class ForwardState : std::uint64_t {
  Connecting = 1,  // looking up the collector's name, or connecting to it
  Connected = 2,   // sending (for UDP: the address is known)
  Waiting = 3,     // the last try failed (ForwardError says why); the next comes after a wait
  Failed = 4,      // cannot forward with these settings (ForwardError says why); no more tries
};

// Forwarding's own error numbers, for the failures that have no errno: a TLS
// collector whose certificate the receiver does not accept. Above every
// errno and below 4096, so that they travel as a ForwardError.
inline constexpr int kForwardTlsHostMismatch = 4001;   // the certificate is for another host name
inline constexpr int kForwardTlsUnknownIssuer = 4002;  // no CA the receiver trusts vouches for it
inline constexpr int kForwardTlsUntrusted = 4003;      // refused for another reason (expired, revoked, ...)

// Why the TLS listener refused a client in its handshake.
enum class TlsRefusal : int {
  None = 0,
  NoCertificate = 1,   // the client sent no certificate where one is required
  UnknownIssuer = 2,   // no CA the receiver trusts vouches for the client's certificate
  BadCertificate = 3,  // its certificate is refused for another reason (expired, revoked, ...)
  Closed = 4,          // the client closed the connection in the handshake
  Failed = 5,          // the handshake failed otherwise: not TLS, or no protocol or cipher in common
};
inline constexpr int kTlsRefusalLast = static_cast<int>(TlsRefusal::Failed);

// What one stream listener reports; all 0 while it is not switched on.
struct StreamCounters {
  std::uint16_t port = 0;  // 0: switched off (or not reported yet)
  int state = 0;           // 0 listening, else an error number
  std::uint64_t open = 0;
  std::uint64_t messages = 0;
  std::uint64_t refused = 0;
  std::uint64_t idleClosed = 0;
  std::uint64_t handshakeFailed = 0;  // TLS only
  int handshakeError = 0;             // TLS only: the last failed handshake's TlsRefusal

  bool operator==(const StreamCounters&) const = default;
};

// How both programs name the collector: "host:port", an IPv6 address in
// brackets ("[::1]:514").
inline std::string CollectorText(const std::string& host, std::uint16_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// What forwarding reports; all 0 while it is not switched on.
struct ForwardCounters {
  std::uint64_t state = 0;  // 0: switched off (or not reported yet), else a ForwardState
  int error = 0;
  std::uint64_t queued = 0;
  std::uint64_t queueMax = 0;
  std::uint64_t sent = 0;
  std::uint64_t dropped = 0;
  std::uint64_t diskQueued = 0;
  std::uint64_t diskMax = 0;  // 0: no disk queue
  int diskError = 0;

  bool operator==(const ForwardCounters&) const = default;
};

// What the spool reports; all 0 while the receiver has none.
struct SpoolCounters {
  std::uint64_t bytes = 0;
  std::uint64_t max = 0;  // 0: no spool (or not reported yet)
  std::uint64_t dropped = 0;
  int error = 0;

  bool operator==(const SpoolCounters&) const = default;
};

struct ReceiverCounters {
  std::uint64_t received = 0;
  std::uint64_t kernelDrops = 0;
  std::uint64_t ringRefused = 0;
  std::uint64_t cut = 0;
  std::uint16_t port = 0;  // 0: not reported yet

  bool operator==(const ReceiverCounters&) const = default;
};

// Takes one message into `counters`. False, with `counters` unchanged, when
// `which` names no counter or `value` cannot be one: negative, a port outside
// 1..65535, a kernel drop count beyond its 32 bits, or a count beyond 2^53
// (more than a receiver can read in centuries; kept out so that no sum or
// rate made from the counters can overflow).
inline bool TakeStreamPort(StreamCounters& stream, std::uint64_t v) {
  if (v == 0 || v > 65535) return false;
  stream.port = static_cast<std::uint16_t>(v);
  return true;
}
// An error number is small; anything larger is no state.
inline bool TakeStreamState(StreamCounters& stream, std::uint64_t v) {
  if (v > 4095) return false;
  stream.state = static_cast<int>(v);
  return true;
}

// A message's value as a counter: false for a negative one or one beyond 2^53.
inline bool CounterValue(std::int64_t value, std::uint64_t& v) {
  constexpr std::int64_t kCountMax = std::int64_t{1} << 53;
  if (value < 0 || value > kCountMax) return false;
  v = static_cast<std::uint64_t>(value);
  return true;
}

inline bool TakeCounter(ReceiverCounters& counters, std::uint64_t which, std::int64_t value) {
  std::uint64_t v = 0;
  if (!CounterValue(value, v)) return false;
  switch (static_cast<ReceiverCounter>(which)) {
    case ReceiverCounter::Received: counters.received = v; return true;
    case ReceiverCounter::KernelDrops:
      if (v > std::numeric_limits<std::uint32_t>::max()) return false;
      counters.kernelDrops = v;
      return true;
    case ReceiverCounter::RingRefused: counters.ringRefused = v; return true;
    case ReceiverCounter::Cut: counters.cut = v; return true;
    case ReceiverCounter::Port:
      if (v == 0 || v > 65535) return false;
      counters.port = static_cast<std::uint16_t>(v);
      return true;
    default: return false;  // a stream listener's: TakeStreamCounter
  }
  return false;
}

// Takes one message of a stream listener's counters into `tcp` or `tls`.
// False, with both unchanged, when `which` names none of theirs or `value`
// cannot be one (as TakeCounter; a state is an error number below 4096).
inline bool TakeStreamCounter(StreamCounters& tcp, StreamCounters& tls, std::uint64_t which, std::int64_t value) {
  std::uint64_t v = 0;
  if (!CounterValue(value, v)) return false;
  switch (static_cast<ReceiverCounter>(which)) {
    case ReceiverCounter::TcpPort: return TakeStreamPort(tcp, v);
    case ReceiverCounter::TcpState: return TakeStreamState(tcp, v);
    case ReceiverCounter::TcpOpen: tcp.open = v; return true;
    case ReceiverCounter::TcpMessages: tcp.messages = v; return true;
    case ReceiverCounter::TcpRefused: tcp.refused = v; return true;
    case ReceiverCounter::TcpIdleClosed: tcp.idleClosed = v; return true;
    case ReceiverCounter::TlsPort: return TakeStreamPort(tls, v);
    case ReceiverCounter::TlsState: return TakeStreamState(tls, v);
    case ReceiverCounter::TlsOpen: tls.open = v; return true;
    case ReceiverCounter::TlsMessages: tls.messages = v; return true;
    case ReceiverCounter::TlsRefused: tls.refused = v; return true;
    case ReceiverCounter::TlsIdleClosed: tls.idleClosed = v; return true;
    case ReceiverCounter::TlsHandshakeFailed: tls.handshakeFailed = v; return true;
    case ReceiverCounter::TlsHandshakeError:
      if (v > static_cast<std::uint64_t>(kTlsRefusalLast)) return false;
      tls.handshakeError = static_cast<int>(v);
      return true;
    default: return false;
  }
}

// Takes one message of forwarding's counters into `forward`. False, with it
// unchanged, when `which` names none of them or `value` cannot be one (as
// TakeCounter; a state is a ForwardState, an error number below 4096).
inline bool TakeForwardCounter(ForwardCounters& forward, std::uint64_t which, std::int64_t value) {
  std::uint64_t v = 0;
  if (!CounterValue(value, v)) return false;
  switch (static_cast<ReceiverCounter>(which)) {
    case ReceiverCounter::ForwardState:
      if (v < static_cast<std::uint64_t>(ForwardState::Connecting) ||
          v > static_cast<std::uint64_t>(ForwardState::Failed)) {
        return false;
      }
      forward.state = v;
      return true;
    case ReceiverCounter::ForwardError:
      if (v > 4095) return false;
      forward.error = static_cast<int>(v);
      return true;
    case ReceiverCounter::ForwardQueued: forward.queued = v; return true;
    case ReceiverCounter::ForwardQueueMax: forward.queueMax = v; return true;
    case ReceiverCounter::ForwardSent: forward.sent = v; return true;
    case ReceiverCounter::ForwardDropped: forward.dropped = v; return true;
    case ReceiverCounter::ForwardDiskQueued: forward.diskQueued = v; return true;
    case ReceiverCounter::ForwardDiskMax: forward.diskMax = v; return true;
    case ReceiverCounter::ForwardDiskError:
      if (v > 4095) return false;
      forward.diskError = static_cast<int>(v);
      return true;
    default: return false;
  }
}

// Takes one message of the spool's counters into `spool`. False, with it
// unchanged, when `which` names none of them or `value` cannot be one (as
// TakeCounter; an error number is below 4096).
inline bool TakeSpoolCounter(SpoolCounters& spool, std::uint64_t which, std::int64_t value) {
  std::uint64_t v = 0;
  if (!CounterValue(value, v)) return false;
  switch (static_cast<ReceiverCounter>(which)) {
    case ReceiverCounter::SpoolBytes: spool.bytes = v; return true;
    case ReceiverCounter::SpoolMax: spool.max = v; return true;
    case ReceiverCounter::SpoolDropped: spool.dropped = v; return true;
    case ReceiverCounter::SpoolError:
      if (v > 4095) return false;
      spool.error = static_cast<int>(v);
      return true;
    default: return false;
  }
}
