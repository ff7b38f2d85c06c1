#include "server/history/line_ends.h"

#include <algorithm>
#include <limits>

namespace server::history {

void LineEnds::Append(std::uint64_t end) {
  if (blocks_.empty() || blocks_.back().distances.size() == kBlockLines ||
      end - blocks_.back().base > std::numeric_limits<std::uint32_t>::max()) {
    Block block;
    block.base = end;
    block.first = count_;
    blocks_.push_back(std::move(block));
  }
  Block& block = blocks_.back();
  block.distances.push_back(static_cast<std::uint32_t>(end - block.base));
  ++count_;
}

std::uint64_t LineEnds::At(std::uint64_t i) const {
  // Blocks are full but where a long line closed one early: the block is
  // found by its first line, then the end by its distance.
  auto after = std::upper_bound(blocks_.begin(), blocks_.end(), i,
                                [](std::uint64_t line, const Block& block) { return line < block.first; });
  const Block& block = *(after - 1);
  return block.base + block.distances[static_cast<std::size_t>(i - block.first)];
}

std::size_t LineEnds::MemoryBytes() const {
  std::size_t bytes = blocks_.capacity() * sizeof(Block);
  for (const Block& block : blocks_) bytes += block.distances.capacity() * sizeof(std::uint32_t);
  return bytes;
}

}  // namespace server::history
