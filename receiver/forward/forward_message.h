// What a forwarded message looks like on its way to the collector: its own
// bytes, or, for one without a syslog PRI when headers are asked for, those
// bytes behind a header of ours
//   <13>1 TIMESTAMP HOSTNAME - - - - MSG
// TIMESTAMP is when the receiver got it (local time, RFC 3339, with
// microseconds and the offset), HOSTNAME its sender's address as the log
// line writes it. Over TCP and TLS each goes as "LEN SP MSG".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/ip_address.h"

namespace receiver {

// The longest header PutForwardHeader writes.
inline constexpr std::size_t kForwardHeaderMax = 128;

// Writes the header for a message received at `received` from `sender` to
// `out` (room for kForwardHeaderMax), the space before the message included,
// and returns its length.
std::size_t PutForwardHeader(char* out, std::chrono::system_clock::time_point received, const IpAddress& sender);

// The longest frame prefix PutFrameLength writes: 10 digits and a space.
inline constexpr std::size_t kFrameLengthMax = 11;
// Writes "LEN SP" for a message of `length` bytes; returns its length.
std::size_t PutFrameLength(char* out, std::uint32_t length);

}  // namespace receiver
