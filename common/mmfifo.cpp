#include "common/mmfifo.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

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

std::int32_t Next(std::int32_t p) { return p + 1 == FIFO_SIZE ? 0 : p + 1; }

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

// A drain publishes its position once per block of this many bytes and at
// its end, not after every byte: the writer sees the places freed a block at
// a time, and the reader pays one release store per block.
constexpr std::int32_t kDrainBlock = 4096;

void Drain(TMMFIFO& ring, Position reader, std::string& out, FifoFault& fault) {
  fault = FifoFault::None;
  const DrainPositions start = CheckDrain(ring, reader, fault);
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
  // The log file gets only line text; the display may show stale bytes of an
  // overtaken lap anyway, so its drain does not test them.
  const bool logDrain = reader == &TMMFIFO::RP2;
  char* to = out.data() + base;
  std::int32_t done = 0;
  while (done < count) {
    // A block never crosses the end of Data, so its places are contiguous.
    const std::int32_t block = std::min({kDrainBlock, count - done, FIFO_SIZE - rp});
    for (std::int32_t i = 0; i < block; ++i) {
      const std::atomic_ref<unsigned char> byte(ring.Data[rp + i]);
      to[done + i] = static_cast<char>(byte.load(std::memory_order_relaxed));
    }
    if (logDrain && !IsLineText(reinterpret_cast<const unsigned char*>(to + done), static_cast<std::size_t>(block))) {
      // Not the receiver's bytes: none of them is returned, the ring is empty.
      out.resize(base);
      Store(ring, reader, wp);
      fault = FifoFault::NotLineText;
      return;
    }
    done += block;
    rp = rp + block == FIFO_SIZE ? 0 : rp + block;
    Store(ring, reader, rp);  // after the block's bytes were read: frees them
  }
}

}  // namespace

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
  for (char c : text) {
    // RP2 only moves forward, so the check above stays true; the test per byte
    // keeps the one free place sacred whatever the reader does.
    if (Next(wp) == Load(ring, &TMMFIFO::RP2)) return false;
    std::atomic_ref<unsigned char>(ring.Data[wp]).store(static_cast<unsigned char>(c), std::memory_order_relaxed);
    wp = Next(wp);
    Store(ring, &TMMFIFO::WP, wp);
  }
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

void ReadFifoDisp(TMMFIFO& ring, std::string& out, FifoFault& fault) { Drain(ring, &TMMFIFO::RP1, out, fault); }
void ReadFifoLog(TMMFIFO& ring, std::string& out, FifoFault& fault) { Drain(ring, &TMMFIFO::RP2, out, fault); }

void ReadFifoDisp(TMMFIFO& ring, std::string& out) {
  FifoFault fault;
  ReadFifoDisp(ring, out, fault);
}

void ReadFifoLog(TMMFIFO& ring, std::string& out) {
  FifoFault fault;
  ReadFifoLog(ring, out, fault);
}

std::int32_t PeekFifoLog(TMMFIFO& ring, std::string& out, FifoFault& fault) {
  fault = FifoFault::None;
  const auto [ok, rp, wp] = CheckDrain(ring, &TMMFIFO::RP2, fault);
  if (!ok) return 0;
  const std::int32_t count = Count(wp, rp);
  if (count == 0) return 0;
  const std::size_t base = out.size();
  try {
    out.resize(base + static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // The bytes from RP2 up to the WP loaded above were stored before that WP
  // was published, and the writer cannot store there again until RP2 moves
  // past them, so a plain copy reads them without a race.
  const std::int32_t first = std::min(count, FIFO_SIZE - rp);
  std::memcpy(out.data() + base, ring.Data + rp, static_cast<std::size_t>(first));
  std::memcpy(out.data() + base + first, ring.Data, static_cast<std::size_t>(count - first));
  if (!IsLineText(reinterpret_cast<const unsigned char*>(out.data() + base), static_cast<std::size_t>(count))) {
    out.resize(base);
    Store(ring, &TMMFIFO::RP2, wp);
    fault = FifoFault::NotLineText;
    return 0;
  }
  return count;
}

std::int32_t PeekFifoLog(TMMFIFO& ring, std::string& out) {
  FifoFault fault;
  return PeekFifoLog(ring, out, fault);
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
