// The ends of a file's lines, compact: about four bytes a line.
//
// The ends go into blocks of at most kBlockLines; a block holds a 64-bit
// base (its first end) and each end as a 32-bit distance from that base. A
// block also closes where the next end lies 4 GiB or more past its base (a
// line that long is no line the server writes, but a file may hold one), so
// a file of any size is indexed exactly. A line costs four bytes, a block 40
// more: 4.0006 bytes a line for the full blocks of a large file.
//
// Not safe for concurrent use; LineIndex guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace server::history {

class LineEnds {
 public:
  static constexpr std::uint64_t kBlockLines = 65536;

  // Adds the end of the next line: the offset just past its "\n", greater
  // than every end added so far.
  void Append(std::uint64_t end);
  void Clear() {
    blocks_.clear();
    count_ = 0;
  }

  std::uint64_t Count() const { return count_; }
  // The end of line `i` (less than Count()).
  std::uint64_t At(std::uint64_t i) const;
  // The last end added; 0 when there is none.
  std::uint64_t Last() const { return count_ == 0 ? 0 : At(count_ - 1); }
  // The memory the ends take, blocks and their vectors' spare room included.
  std::size_t MemoryBytes() const;
  std::size_t BlockCount() const { return blocks_.size(); }

 private:
  struct Block {
    std::uint64_t base = 0;   // the block's first end
    std::uint64_t first = 0;  // the number of the block's first line
    std::vector<std::uint32_t> distances;
  };

  std::vector<Block> blocks_;
  std::uint64_t count_ = 0;
};

}  // namespace server::history
