// Fuzz target for the framer of syslog streams, fed as a connection feeds
// it: in pieces of any size, then the end. The input:
//   byte 0    how many pieces (1-16) the stream comes in (its low 4 bits),
//             and how it ends (bit 4: broken, else closed by the sender);
//   bytes 1-2 their sizes, in turn: 0 all the rest at once, 1-200 that many
//             bytes, above that (n - 200) * 256 bytes, to reach past the
//             limit of a message; the last piece takes the rest;
//   the rest  the stream.
// Invariants:
//   * every message has 1 to kMessageMax bytes, and is cut only at exactly
//     kMessageMax or when it is unfinished: the last one, cut, at the end;
//   * the framer never holds more than kMessageMax + kCountDigitsMax bytes,
//     and nothing once the stream has ended;
//   * the messages and both counters are those of the same stream fed whole;
//   * the counter of cut messages counts the messages marked cut, and the
//     messages have no more bytes together than the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/syslog/stream_framer.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

struct Framed {
  std::vector<std::string> messages;
  std::vector<bool> cut;
  std::vector<bool> unfinished;
  std::uint64_t counted = 0;
  std::uint64_t cuts = 0;
};

std::size_t PieceSize(std::uint8_t code, std::size_t rest) {
  if (code == 0) return rest;
  return std::min(rest, code <= 200 ? std::size_t{code} : (std::size_t{code} - 200) * 256);
}

// Feeds `stream` in `pieces` pieces of the sizes `codes` give, in turn.
Framed Frame(std::span<const unsigned char> stream, std::size_t pieces, const std::uint8_t (&codes)[2],
             StreamFramer::End end) {
  StreamFramer framer;
  Framed framed;
  std::uint64_t cutsSeen = 0;
  bool ended = false;
  const StreamFramer::Sink sink = [&](const StreamFramer::Message& m) {
    Require(!m.data.empty() && m.data.size() <= StreamFramer::kMessageMax);
    Require(!m.cut || m.data.size() == StreamFramer::kMessageMax || m.unfinished);
    Require(!m.unfinished || (m.cut && ended));
    Require(framer.Held() <= StreamFramer::kMessageMax + StreamFramer::kCountDigitsMax);
    cutsSeen += m.cut ? 1 : 0;
    framed.messages.emplace_back(m.data.begin(), m.data.end());
    framed.cut.push_back(m.cut);
    framed.unfinished.push_back(m.unfinished);
  };
  for (std::size_t piece = 0, at = 0; at < stream.size(); ++piece) {
    const std::size_t rest = stream.size() - at;
    const std::size_t n = piece + 1 >= pieces ? rest : std::max<std::size_t>(1, PieceSize(codes[piece % 2], rest));
    framer.Feed(stream.subspan(at, n), sink);
    Require(framer.Held() <= StreamFramer::kMessageMax + StreamFramer::kCountDigitsMax);
    at += n;
  }
  ended = true;
  framer.Finish(sink, end);
  Require(framer.Held() == 0);
  framed.counted = framer.counted();
  framed.cuts = framer.cut();
  Require(framed.cuts == cutsSeen);
  std::size_t total = 0;
  for (const std::string& m : framed.messages) total += m.size();
  Require(total <= stream.size());
  return framed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t pieces = 1 + data[0] % 16;
  const StreamFramer::End end = (data[0] & 0x10) != 0 ? StreamFramer::End::Broken : StreamFramer::End::Closed;
  const std::uint8_t codes[2] = {data[1], data[2]};
  const std::span<const unsigned char> stream(data + 3, size - 3);

  const Framed inPieces = Frame(stream, pieces, codes, end);
  const Framed whole = Frame(stream, 1, codes, end);
  Require(inPieces.messages == whole.messages && inPieces.cut == whole.cut && inPieces.unfinished == whole.unfinished);
  Require(inPieces.counted == whole.counted && inPieces.cuts == whole.cuts);
  return 0;
}
