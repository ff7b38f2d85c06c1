#include "common/ring/mmfifo.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "common/newest_lines.h"

namespace {

using Position = std::int32_t TMMFIFO::*;

std::int32_t Load(const TMMFIFO& ring, Position pos) {
  // atomic_ref wants a mutable object; a load does not change it.
  return std::atomic_ref<std::int32_t>(const_cast<TMMFIFO&>(ring).*pos).load(std::memory_order_acquire);
}

// Only the owner of a position writes it, so its own relaxed load is exact.
std::int32_t LoadOwn(TMMFIFO& ring, Position pos) {
  return std::atomic_ref<std::int32_t>(ring.*pos).load(std::memory_order_relaxed);
}

void Store(TMMFIFO& ring, Position pos, std::int32_t value) {
  std::atomic_ref<std::int32_t>(ring.*pos).store(value, std::memory_order_release);
}

void StorePort(TMMFIFO& ring, long portSetting) {
  std::atomic_ref<std::uint16_t>(ring.PortNumber)
      .store(static_cast<std::uint16_t>(portSetting & 0xFFFF), std::memory_order_release);
}

bool InRange(std::int32_t p) { return p >= 0 && p < FIFO_SIZE; }

FifoFault OutOfRange(Position pos) {
  if (pos == &TMMFIFO::WP) return FifoFault::WPOutOfRange;
  return pos == &TMMFIFO::RP1 ? FifoFault::RP1OutOfRange : FifoFault::RP2OutOfRange;
}

// Bytes pending from rp up to wp, both in range.
std::int32_t Count(std::int32_t wp, std::int32_t rp) { return (wp - rp + FIFO_SIZE) % FIFO_SIZE; }

unsigned char NotTextByte(unsigned char c) {
  return static_cast<unsigned char>((static_cast<unsigned char>(c - 0x20) > 0x7E - 0x20) & (c != '\r') & (c != '\n'));
}

// True when every byte is one the receiver stores: printable ASCII, CR or LF.
// Sixteen bytes at a time with no exit inside a part of 4 KiB, a shape the
// compiler turns into vector code; a bad byte ends the test at the end of its
// part, so a ring of garbage is not read to its end.
bool IsLineText(const unsigned char* bytes, std::size_t size) {
  constexpr std::size_t kChunk = 16;
  constexpr std::size_t kPart = 4096;
  for (std::size_t part = 0; part < size; part += kPart) {
    const std::size_t end = std::min(size, part + kPart);
    unsigned char bad = 0;
    std::size_t i = part;
    for (; i + kChunk <= end; i += kChunk) {
      for (std::size_t k = 0; k < kChunk; ++k) bad |= NotTextByte(bytes[i + k]);
    }
    for (; i < end; ++i) bad |= NotTextByte(bytes[i]);
    if (bad != 0) return false;
  }
  return true;
}

std::int32_t Pending(const TMMFIFO& ring, Position reader) {
  const std::int32_t wp = Load(ring, &TMMFIFO::WP);
  const std::int32_t rp = Load(ring, reader);
  return InRange(wp) && InRange(rp) ? Count(wp, rp) : 0;
}

// The positions a drain works from, when they are possible.
struct DrainPositions {
  bool ok;
  std::int32_t rp;
  std::int32_t wp;
};

// Reads a drain's own position and WP and checks both. Not ok when the drain
// must return nothing: its own position out of range (then set to WP, or to 0
// while WP is out of range too, from where the writer repairs WP), or WP out
// of range (then nothing moves).
DrainPositions CheckDrain(TMMFIFO& ring, Position reader, FifoFault& fault) {
  const std::int32_t rp = LoadOwn(ring, reader);
  const std::int32_t wp = Load(ring, &TMMFIFO::WP);
  if (!InRange(rp)) {
    fault = OutOfRange(reader);
    Store(ring, reader, InRange(wp) ? wp : 0);
    return DrainPositions{false, 0, 0};
  }
  if (!InRange(wp)) {
    fault = FifoFault::WPOutOfRange;
    return DrainPositions{false, 0, 0};
  }
  return DrainPositions{true, rp, wp};
}

// The log drain publishes its position once per block of this many bytes
// and at its end, not after every byte: the writer sees the places freed a
// block at a time, and the reader pays one release store per block.
constexpr std::int32_t kDrainBlock = 4096;

void DrainLog(TMMFIFO& ring, std::string& out, FifoFault& fault) {
  fault = FifoFault::None;
  const DrainPositions start = CheckDrain(ring, &TMMFIFO::RP2, fault);
  if (!start.ok) return;
  const std::int32_t wp = start.wp;
  std::int32_t rp = start.rp;
  const std::int32_t count = Count(wp, rp);
  if (count == 0) return;
  const std::size_t base = out.size();
  try {
    out.resize(base + static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return;  // nothing copied, nothing moved: the bytes stay for the next drain
  }
  char* to = out.data() + base;
  std::int32_t done = 0;
  while (done < count) {
    // A block never crosses the end of Data, so its places are contiguous.
    // Until RP2 moves past them the writer leaves them alone.
    const std::int32_t block = std::min({kDrainBlock, count - done, FIFO_SIZE - rp});
    std::memcpy(to + done, ring.Data + rp, static_cast<std::size_t>(block));
    if (!IsLineText(reinterpret_cast<const unsigned char*>(to + done), static_cast<std::size_t>(block))) {
      // Not the receiver's bytes: none of them is returned, the ring is empty.
      out.resize(base);
      Store(ring, &TMMFIFO::RP2, wp);
      fault = FifoFault::NotLineText;
      return;
    }
    done += block;
    rp = rp + block == FIFO_SIZE ? 0 : rp + block;
    Store(ring, &TMMFIFO::RP2, rp);  // after the block's bytes were read: frees them
  }
}

// A display byte, read as a relaxed atomic: the writer does not wait for the
// display drain, so a drain that it has lapped may read a place while a new
// line is copied into it, and that must give a stale or a new byte.
char DisplayByte(TMMFIFO& ring, std::int32_t at) {
  return static_cast<char>(std::atomic_ref<unsigned char>(ring.Data[at]).load(std::memory_order_relaxed));
}

// Copies `count` display bytes from `rp` on, wrapping at the end of Data.
void CopyDisplayBytes(TMMFIFO& ring, std::int32_t rp, std::int32_t count, char* to) {
  const std::int32_t first = std::min(count, FIFO_SIZE - rp);
  for (std::int32_t i = 0; i < first; ++i) to[i] = DisplayByte(ring, rp + i);
  for (std::int32_t i = first; i < count; ++i) to[i] = DisplayByte(ring, i - first);
}

// The display's share of what a narrow view is to get is looked for in the
// newest bytes first: this many per line the view shows (more than most log
// lines take), twice as many when they hold too few lines, and so on.
constexpr std::int32_t kDisplayProbePerLine = 256;

void DrainDisplay(TMMFIFO& ring, std::string& out, int linesMax, FifoFault& fault) {
  fault = FifoFault::None;
  const DrainPositions start = CheckDrain(ring, &TMMFIFO::RP1, fault);
  if (!start.ok) return;
  const std::int32_t count = Count(start.wp, start.rp);
  if (count == 0) return;
  const std::size_t base = out.size();
  const bool all = linesMax == kAllDisplayLines;
  if (all || linesMax > 0) {
    // Only the newest bytes are copied, until they hold the view's lines and
    // the break before them (or there are no more).
    std::int32_t take = count;
    if (!all && linesMax < count / kDisplayProbePerLine) {
      take = std::min(count, std::max(linesMax * kDisplayProbePerLine, 4096));
    }
    for (;;) {
      try {
        out.resize(base + static_cast<std::size_t>(take));
      } catch (const std::bad_alloc&) {
        out.resize(base);
        return;  // nothing moved: the bytes stay for the next drain
      }
      CopyDisplayBytes(ring, (start.rp + (count - take)) % FIFO_SIZE, take, out.data() + base);
      if (all) break;
      const std::size_t lineBreak = BreakBeforeNewestLines(std::string_view(out).substr(base), linesMax);
      if (lineBreak != std::string_view::npos) {
        out.erase(base, lineBreak);
        break;
      }
      if (take == count) break;  // fewer lines than the view shows: all of them
      take = count - take > take ? take * 2 : count;
    }
  }
  // The writer does not look at RP1, so it is published once, at the end.
  Store(ring, &TMMFIFO::RP1, start.wp);
}

}  // namespace

void SetFifoPort(TMMFIFO& ring, long portSetting) { StorePort(ring, portSetting); }

void InitFifoHeader(TMMFIFO& ring, long portSetting) {
  Store(ring, &TMMFIFO::WP, 0);
  Store(ring, &TMMFIFO::RP1, 0);
  Store(ring, &TMMFIFO::RP2, 0);
  StorePort(ring, portSetting);
}

FifoTakeOver TakeOverFifoHeader(TMMFIFO& ring, long portSetting) {
  // No writer runs now, so the bytes are read plainly and stay as read.
  const std::int32_t wp = Load(ring, &TMMFIFO::WP);
  const std::int32_t rp2 = Load(ring, &TMMFIFO::RP2);
  FifoFault fault = !InRange(wp) ? FifoFault::WPOutOfRange : !InRange(rp2) ? FifoFault::RP2OutOfRange : FifoFault::None;
  std::int32_t count = 0;
  if (fault == FifoFault::None) {
    count = Count(wp, rp2);
    const std::int32_t first = std::min(count, FIFO_SIZE - rp2);
    if (!IsLineText(ring.Data + rp2, static_cast<std::size_t>(first)) ||
        !IsLineText(ring.Data, static_cast<std::size_t>(count - first))) {
      fault = FifoFault::NotLineText;
    }
  }
  if (fault != FifoFault::None) {
    InitFifoHeader(ring, portSetting);
    return FifoTakeOver{fault, 0, 0};
  }
  // Keep up to the last LF: what follows it is a line the receiver was killed
  // while storing.
  std::int32_t kept = count;
  while (kept > 0 && ring.Data[(rp2 + kept - 1) % FIFO_SIZE] != '\n') --kept;
  const std::int32_t newWp = (rp2 + kept) % FIFO_SIZE;
  Store(ring, &TMMFIFO::WP, newWp);
  Store(ring, &TMMFIFO::RP1, newWp);
  StorePort(ring, portSetting);
  return FifoTakeOver{FifoFault::None, kept, count - kept};
}

FifoTakeOver TakeOverLiveFifoHeader(TMMFIFO& ring) {
  // The writer runs: WP is read once (acquire), and the bytes before it stay
  // as they are until RP2 passes them, which only this server does.
  const std::int32_t wp = Load(ring, &TMMFIFO::WP);
  const std::int32_t rp2 = Load(ring, &TMMFIFO::RP2);
  if (!InRange(wp)) return FifoTakeOver{FifoFault::WPOutOfRange, 0, 0};
  if (!InRange(rp2)) return FifoTakeOver{FifoFault::RP2OutOfRange, 0, 0};
  const std::int32_t count = Count(wp, rp2);
  const std::int32_t first = std::min(count, FIFO_SIZE - rp2);
  if (!IsLineText(ring.Data + rp2, static_cast<std::size_t>(first)) ||
      !IsLineText(ring.Data, static_cast<std::size_t>(count - first))) {
    return FifoTakeOver{FifoFault::NotLineText, 0, 0};
  }
  Store(ring, &TMMFIFO::RP1, wp);
  return FifoTakeOver{FifoFault::None, count, 0};
}

bool WriteFifo(std::string_view text, TMMFIFO& ring, FifoFault& fault) {
  fault = FifoFault::None;
  std::int32_t wp = LoadOwn(ring, &TMMFIFO::WP);
  const std::int32_t rp2 = Load(ring, &TMMFIFO::RP2);
  if (!InRange(wp)) {
    // WP is the writer's own: with the log reader's place known, the ring is
    // taken as empty from there; without it, from 0, where the server's next
    // log drain will put RP2 too.
    fault = FifoFault::WPOutOfRange;
    wp = InRange(rp2) ? rp2 : 0;
    Store(ring, &TMMFIFO::WP, wp);
  }
  if (!InRange(rp2)) {
    // The free places are unknown until the server has repaired RP2.
    if (fault == FifoFault::None) fault = FifoFault::RP2OutOfRange;
    return false;
  }
  const std::int32_t free = (rp2 - wp - 1 + FIFO_SIZE) % FIFO_SIZE;
  if (static_cast<std::size_t>(free) < text.size()) return false;
  // RP2 only moves forward, so the places counted free above stay free while
  // the line is copied into them: in two pieces when it crosses the end.
  const auto size = static_cast<std::int32_t>(text.size());
  if (size == 0) return true;
  const std::int32_t first = std::min(size, FIFO_SIZE - wp);
  std::memcpy(ring.Data + wp, text.data(), static_cast<std::size_t>(first));
  std::memcpy(ring.Data, text.data() + first, static_cast<std::size_t>(size - first));
  // One release for the whole line: a reader sees all of it or none of it.
  Store(ring, &TMMFIFO::WP, static_cast<std::int32_t>((static_cast<std::int64_t>(wp) + size) % FIFO_SIZE));
  return true;
}

bool WriteFifo(std::string_view text, TMMFIFO& ring) {
  FifoFault fault;
  return WriteFifo(text, ring, fault);
}

std::string ReadFifoDisp(TMMFIFO& ring) {
  std::string text;
  ReadFifoDisp(ring, text);
  return text;
}

std::string ReadFifoLog(TMMFIFO& ring) {
  std::string text;
  ReadFifoLog(ring, text);
  return text;
}

void ReadFifoDisp(TMMFIFO& ring, std::string& out, int linesMax, FifoFault& fault) {
  DrainDisplay(ring, out, linesMax, fault);
}
void ReadFifoDisp(TMMFIFO& ring, std::string& out, FifoFault& fault) {
  DrainDisplay(ring, out, kAllDisplayLines, fault);
}
void ReadFifoLog(TMMFIFO& ring, std::string& out, FifoFault& fault) { DrainLog(ring, out, fault); }

void ReadFifoDisp(TMMFIFO& ring, std::string& out) {
  FifoFault fault;
  ReadFifoDisp(ring, out, fault);
}

void ReadFifoLog(TMMFIFO& ring, std::string& out) {
  FifoFault fault;
  ReadFifoLog(ring, out, fault);
}

FifoLogBytes PeekFifoLog(TMMFIFO& ring, FifoFault& fault) {
  fault = FifoFault::None;
  const auto [ok, rp, wp] = CheckDrain(ring, &TMMFIFO::RP2, fault);
  if (!ok) return {};
  const std::int32_t count = Count(wp, rp);
  // The bytes from RP2 up to the WP loaded above were stored before that WP
  // was published, and the writer cannot store there again until RP2 moves
  // past them, so they are read in place, without a race.
  const std::int32_t first = std::min(count, FIFO_SIZE - rp);
  const FifoLogBytes bytes{{reinterpret_cast<const char*>(ring.Data + rp), static_cast<std::size_t>(first)},
                           {reinterpret_cast<const char*>(ring.Data), static_cast<std::size_t>(count - first)}};
  if (!IsLineText(ring.Data + rp, bytes.first.size()) || !IsLineText(ring.Data, bytes.second.size())) {
    Store(ring, &TMMFIFO::RP2, wp);
    fault = FifoFault::NotLineText;
    return {};
  }
  return bytes;
}

FifoLogBytes PeekFifoLog(TMMFIFO& ring) {
  FifoFault fault;
  return PeekFifoLog(ring, fault);
}

void CommitFifoLog(TMMFIFO& ring, std::int32_t count, FifoFault& fault) {
  fault = FifoFault::None;
  const auto [ok, rp, wp] = CheckDrain(ring, &TMMFIFO::RP2, fault);
  if (!ok) return;
  count = std::clamp(count, 0, Count(wp, rp));
  if (count == 0) return;
  Store(ring, &TMMFIFO::RP2, static_cast<std::int32_t>((static_cast<std::int64_t>(rp) + count) % FIFO_SIZE));
}

void CommitFifoLog(TMMFIFO& ring, std::int32_t count) {
  FifoFault fault;
  CommitFifoLog(ring, count, fault);
}

FifoLogBytes PeekFifoFrom(const TMMFIFO& ring, std::int32_t& position, FifoFault& fault) {
  fault = FifoFault::None;
  const std::int32_t rp2 = Load(ring, &TMMFIFO::RP2);
  const std::int32_t wp = Load(ring, &TMMFIFO::WP);
  if (!InRange(wp)) {
    fault = FifoFault::WPOutOfRange;
    return {};
  }
  if (!InRange(rp2)) {
    fault = FifoFault::RP2OutOfRange;
    return {};
  }
  // Among the held bytes when it is no further from RP2 than WP is.
  if (!InRange(position) || Count(position, rp2) > Count(wp, rp2)) {
    position = wp;
    return {};
  }
  const std::int32_t count = Count(wp, position);
  const std::int32_t first = std::min(count, FIFO_SIZE - position);
  const FifoLogBytes bytes{{reinterpret_cast<const char*>(ring.Data + position), static_cast<std::size_t>(first)},
                           {reinterpret_cast<const char*>(ring.Data), static_cast<std::size_t>(count - first)}};
  if (!IsLineText(ring.Data + position, bytes.first.size()) || !IsLineText(ring.Data, bytes.second.size())) {
    position = wp;
    fault = FifoFault::NotLineText;
    return {};
  }
  return bytes;
}

std::int32_t NextFifoPosition(std::int32_t position, std::int32_t count) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(position) + count) % FIFO_SIZE);
}

FifoPositions LoadFifoPositions(const TMMFIFO& ring) {
  return FifoPositions{Load(ring, &TMMFIFO::WP), Load(ring, &TMMFIFO::RP1), Load(ring, &TMMFIFO::RP2)};
}

std::int32_t PendingDisp(const TMMFIFO& ring) { return Pending(ring, &TMMFIFO::RP1); }
std::int32_t PendingLog(const TMMFIFO& ring) { return Pending(ring, &TMMFIFO::RP2); }

const char* FifoFaultText(FifoFault fault) {
  switch (fault) {
    case FifoFault::WPOutOfRange: return "WP out of range";
    case FifoFault::RP1OutOfRange: return "RP1 out of range";
    case FifoFault::RP2OutOfRange: return "RP2 out of range";
    case FifoFault::NotLineText: return "bytes that are not line text pending";
    case FifoFault::None: break;
  }
  return "";
}
