// Fuzz target for the ring's header checks. The input:
//   bytes 0..11  WP, RP1, RP2 as little-endian 32-bit values, any at all;
//   then pairs   (operation, argument), at most kMaxOps of them:
//     op % 6 == 0  write a line of argument % 200 printable bytes and CR LF
//            == 1  display drain, when at most kDisplayMax bytes are pending:
//                  all of them (argument below 33), or the newest lines
//                  of a view of argument - 33 lines (at most that many
//                  line ends copied, and the one before them)
//            == 2  log drain
//            == 3  peek, then commit argument / 255 of what was peeked
//            == 4  take-over at a server start
//            == 5  write argument % 20 printable bytes without CR LF, as a
//                  receiver killed in the middle of a line leaves them
// After every operation:
//   * every position an operation has set since the input began is in range
//     (the others still hold what the input put there);
//   * the log drain and the peek give only printable ASCII, CR and LF;
//   * after a take-over that kept the header, RP1 == WP and the bytes kept
//     pending end with LF; after one that reset it, all three are 0.
// The 10 MB ring is allocated once; each input sets only the header, so the
// data bytes are whatever earlier inputs stored there (line text or zeros).
// Under the fuzzer's instrumentation the display drain copies about 30 ns a
// byte, so one that is nearly a lap behind would take a third of a second;
// it is the same loop as a short one (the unit tests run the long ones), and
// the target skips it to keep every input fast.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/ring/mmfifo.h"

namespace {

constexpr std::size_t kMaxOps = 24;
constexpr std::int32_t kDisplayMax = 64 * 1024;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool InRange(std::int32_t p) { return p >= 0 && p < FIFO_SIZE; }

bool IsLineText(std::string_view bytes) {
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 || c > 0x7E) && c != '\r' && c != '\n') return false;
  }
  return true;
}

std::int32_t Int32At(const std::uint8_t* data) {
  std::uint32_t value = 0;
  std::memcpy(&value, data, sizeof value);  // little-endian machines only, as the ring itself
  return static_cast<std::int32_t>(value);
}

std::string Printable(std::size_t size, std::uint8_t seed) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(0x20 + (seed + i * 7) % 95);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 12) return 0;
  static const std::unique_ptr<TMMFIFO> ring = std::make_unique<TMMFIFO>();
  ring->WP = Int32At(data);
  ring->RP1 = Int32At(data + 4);
  ring->RP2 = Int32At(data + 8);
  bool setWP = false, setRP1 = false, setRP2 = false;

  static std::string out;  // keeps its capacity, as the server's buffers do
  for (std::size_t at = 12, ops = 0; at + 1 < size && ops < kMaxOps; at += 2, ++ops) {
    const std::uint8_t arg = data[at + 1];
    FifoFault fault = FifoFault::None;
    out.clear();
    switch (data[at] % 6) {
      case 0:
        WriteFifo(Printable(arg % 200, arg) + "\r\n", *ring, fault);
        setWP = true;
        break;
      case 1: {
        if (PendingDisp(*ring) > kDisplayMax) break;
        // Every byte, or the newest lines of a view that keeps 0 to 222.
        const int linesMax = arg < 32 ? kAllDisplayLines : arg - 33;
        ReadFifoDisp(*ring, out, linesMax, fault);
        if (linesMax == 0) Require(out.empty());
        if (linesMax > 0) Require(std::count(out.begin(), out.end(), '\n') <= linesMax + 1);
        setRP1 = true;
        break;
      }
      case 2:
        ReadFifoLog(*ring, out, fault);
        Require(IsLineText(out));
        setRP2 = true;
        break;
      case 3: {
        const FifoLogBytes peeked = PeekFifoLog(*ring, fault);
        Require(peeked.size() == static_cast<std::size_t>(PendingLog(*ring)) && IsLineText(peeked.first) &&
                IsLineText(peeked.second));
        const auto count = static_cast<std::int32_t>(peeked.size());
        CommitFifoLog(*ring, static_cast<std::int32_t>(std::int64_t{count} * arg / 255), fault);
        setRP2 = true;
        break;
      }
      case 4: {
        const FifoTakeOver result = TakeOverFifoHeader(*ring, 514);
        const FifoPositions p = LoadFifoPositions(*ring);
        if (result.reset()) {
          Require(p.WP == 0 && p.RP1 == 0 && p.RP2 == 0);
        } else {
          Require(p.RP1 == p.WP && PendingLog(*ring) == result.kept && result.dropped >= 0);
          Require(result.kept == 0 || ring->Data[(p.WP + FIFO_SIZE - 1) % FIFO_SIZE] == '\n');
        }
        Require(ring->PortNumber == 514);
        setWP = setRP1 = setRP2 = true;
        break;
      }
      case 5:
        WriteFifo(Printable(arg % 20, arg), *ring, fault);
        setWP = true;
        break;
    }
    const FifoPositions p = LoadFifoPositions(*ring);
    Require((!setWP || InRange(p.WP)) && (!setRP1 || InRange(p.RP1)) && (!setRP2 || InRange(p.RP2)));
    const std::int32_t pendingDisp = PendingDisp(*ring);
    const std::int32_t pendingLog = PendingLog(*ring);
    Require(pendingDisp >= 0 && pendingDisp < FIFO_SIZE && pendingLog >= 0 && pendingLog < FIFO_SIZE);
  }
  return 0;
}
