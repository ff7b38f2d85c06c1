// Fuzz target for the log line builder. The first six bytes choose the sender
// and the port, the rest is the datagram. Invariants of every line:
//   * exactly one CR LF, at the end;
//   * nothing outside 0x20..0x7E before it;
//   * at most 8192 characters of payload;
//   * an uncut payload unescapes to the datagram less its one final CR LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/log_line.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Reads the payload back against the datagram byte by byte: a printable byte
// stands for itself, any other one must be "<XX>" with its value. (A datagram
// may itself hold the text "<41>", so the payload alone cannot say which
// sequences were escapes.)
bool UnescapesTo(std::string_view payload, std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t at = 0;
  for (unsigned char byte : bytes) {
    if (byte >= 0x20 && byte <= 0x7E) {
      if (at >= payload.size() || payload[at] != static_cast<char>(byte)) return false;
      at += 1;
    } else {
      const char expected[4] = {'<', kHex[byte >> 4], kHex[byte & 0x0F], '>'};
      if (payload.substr(at, 4) != std::string_view(expected, 4)) return false;
      at += 4;
    }
  }
  return at == payload.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::uint32_t sender = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                               (std::uint32_t{data[2]} << 8) | data[3];
  const std::uint16_t port = static_cast<std::uint16_t>((data[4] << 8) | data[5]);
  const std::span<const unsigned char> datagram(data + 6, size - 6);

  static LogLineBuilder builder;
  const LocalTime time{2024, 3, 5, 14, 7, 9, 42};
  const std::string_view line = builder.Build(time, sender, port, datagram);

  Require(line.size() >= 2 && line.substr(line.size() - 2) == "\r\n");
  for (std::size_t i = 0; i + 2 < line.size(); ++i) {
    Require(static_cast<unsigned char>(line[i]) >= 0x20 && static_cast<unsigned char>(line[i]) <= 0x7E);
  }
  const std::size_t head = line.find(") ");
  Require(head != std::string_view::npos);
  const std::string_view payload = line.substr(head + 2, line.size() - head - 4);
  Require(payload.size() <= LogLineBuilder::kPayloadMax);

  std::size_t n = datagram.size() < LogLineBuilder::kDatagramMax ? datagram.size() : LogLineBuilder::kDatagramMax;
  if (n == 1 && (datagram[0] == '\r' || datagram[0] == '\n')) n = 0;
  else if (n >= 2 && datagram[n - 2] == '\r' && datagram[n - 1] == '\n') n -= 2;
  std::size_t escapedSize = 0;
  for (std::size_t i = 0; i < n; ++i) escapedSize += (datagram[i] >= 0x20 && datagram[i] <= 0x7E) ? 1 : 4;
  if (escapedSize <= LogLineBuilder::kPayloadMax) {
    Require(payload.size() == escapedSize);
    Require(UnescapesTo(payload, datagram.first(n)));
  } else {
    Require(payload.size() == LogLineBuilder::kPayloadMax);
  }
  return 0;
}
