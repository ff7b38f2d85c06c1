// The receiver's counters, which it reports to the server's window about once
// a second while it listens (outside stand-alone mode): one WM_ReceiverCounters
// per counter, wParam naming the counter (ReceiverCounter) and lParam its
// value. The counters of one report are sent together, the port last. The
// server keeps the last value of each; what it is sent comes from another
// process, possibly not the receiver at all, so TakeCounter checks it first.
#pragma once

#include <cstdint>
#include <limits>

enum class ReceiverCounter : std::uint64_t {
  Received = 1,  // datagrams read from the socket since the receiver started
  KernelDrops,   // datagrams the kernel dropped for want of socket buffer
  RingRefused,   // lines that found the ring full and were lost
  Cut,           // datagrams longer than 8192 bytes, cut to their first 8192
  Port,          // the UDP port the receiver listens on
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
inline bool TakeCounter(ReceiverCounters& counters, std::uint64_t which, std::int64_t value) {
  constexpr std::int64_t kCountMax = std::int64_t{1} << 53;
  if (value < 0 || value > kCountMax) return false;
  const auto v = static_cast<std::uint64_t>(value);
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
  }
  return false;
}
