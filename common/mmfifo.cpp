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

void Store(TMMFIFO& ring, Position pos, std::int32_t value) {
  std::atomic_ref<std::int32_t>(ring.*pos).store(value, std::memory_order_release);
}

std::int32_t Next(std::int32_t p) { return p + 1 == FIFO_SIZE ? 0 : p + 1; }

std::int32_t Pending(const TMMFIFO& ring, Position reader) {
  const std::int32_t wp = Load(ring, &TMMFIFO::WP);
  const std::int32_t rp = Load(ring, reader);
  return (wp - rp + FIFO_SIZE) % FIFO_SIZE;
}

// A drain publishes its position once per block of this many bytes and at
// its end, not after every byte: the writer sees the places freed a block at
// a time, and the reader pays one release store per block.
constexpr std::int32_t kDrainBlock = 4096;

void Drain(TMMFIFO& ring, Position reader, std::string& out) {
  // Only this reader moves its position, so a relaxed read of our own is exact.
  std::int32_t rp = std::atomic_ref<std::int32_t>(ring.*reader).load(std::memory_order_relaxed);
  const std::int32_t count = (Load(ring, &TMMFIFO::WP) - rp + FIFO_SIZE) % FIFO_SIZE;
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
    const std::int32_t block = std::min({kDrainBlock, count - done, FIFO_SIZE - rp});
    for (std::int32_t i = 0; i < block; ++i) {
      const std::atomic_ref<unsigned char> byte(ring.Data[rp + i]);
      to[done + i] = static_cast<char>(byte.load(std::memory_order_relaxed));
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
  std::atomic_ref<std::uint16_t>(ring.PortNumber)
      .store(static_cast<std::uint16_t>(portSetting & 0xFFFF), std::memory_order_release);
}

bool WriteFifo(std::string_view text, TMMFIFO& ring) {
  // Only the writer moves WP.
  std::int32_t wp = std::atomic_ref<std::int32_t>(ring.WP).load(std::memory_order_relaxed);
  const std::int32_t free = (Load(ring, &TMMFIFO::RP2) - wp - 1 + FIFO_SIZE) % FIFO_SIZE;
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

std::string ReadFifoDisp(TMMFIFO& ring) {
  std::string text;
  Drain(ring, &TMMFIFO::RP1, text);
  return text;
}

std::string ReadFifoLog(TMMFIFO& ring) {
  std::string text;
  Drain(ring, &TMMFIFO::RP2, text);
  return text;
}

void ReadFifoDisp(TMMFIFO& ring, std::string& out) { Drain(ring, &TMMFIFO::RP1, out); }
void ReadFifoLog(TMMFIFO& ring, std::string& out) { Drain(ring, &TMMFIFO::RP2, out); }

std::int32_t PeekFifoLog(const TMMFIFO& ring, std::string& out) {
  const std::int32_t rp = std::atomic_ref<std::int32_t>(const_cast<TMMFIFO&>(ring).RP2).load(std::memory_order_relaxed);
  const std::int32_t count = (Load(ring, &TMMFIFO::WP) - rp + FIFO_SIZE) % FIFO_SIZE;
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
  return count;
}

void CommitFifoLog(TMMFIFO& ring, std::int32_t count) {
  const std::int32_t pending = PendingLog(ring);
  count = std::clamp(count, 0, pending);
  if (count == 0) return;
  const std::int32_t rp = std::atomic_ref<std::int32_t>(ring.RP2).load(std::memory_order_relaxed);
  Store(ring, &TMMFIFO::RP2, static_cast<std::int32_t>((static_cast<std::int64_t>(rp) + count) % FIFO_SIZE));
}

FifoPositions LoadFifoPositions(const TMMFIFO& ring) {
  return FifoPositions{Load(ring, &TMMFIFO::WP), Load(ring, &TMMFIFO::RP1), Load(ring, &TMMFIFO::RP2)};
}

std::int32_t PendingDisp(const TMMFIFO& ring) { return Pending(ring, &TMMFIFO::RP1); }
std::int32_t PendingLog(const TMMFIFO& ring) { return Pending(ring, &TMMFIFO::RP2); }
