// Ascending line numbers kept in about four bytes each, for a filter's or a
// find's results over a whole range of days (millions of lines): the low 32
// bits of every line, and, for each run of lines that share their high bits,
// where the run starts (a range of fewer than 2^32 lines has one run). The
// low bits go into chunks of a fixed size that are never moved, so a list
// that grows to millions leaves no spent copies of itself behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace server {

class LineList {
 public:
  static constexpr std::size_t kChunkLines = std::size_t{1} << 14;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear();
  // Appends `line`, which must be above every line held.
  void push_back(std::uint64_t line);
  std::uint64_t operator[](std::size_t i) const;
  std::uint64_t back() const { return (*this)[size_ - 1]; }
  // The index of the first line at or after `line`; size() for none.
  std::size_t LowerBound(std::uint64_t line) const;
  // The index of the first line after `line`; size() for none.
  std::size_t UpperBound(std::uint64_t line) const { return line == UINT64_MAX ? size_ : LowerBound(line + 1); }
  // The bytes it holds, for the benchmarks.
  std::size_t Bytes() const;

 private:
  struct Run {
    std::size_t first;   // the index of its first line
    std::uint32_t high;  // the high bits of its lines
  };
  std::uint32_t Low(std::size_t i) const { return chunks_[i / kChunkLines][i % kChunkLines]; }
  // The run that holds index `i`.
  std::size_t RunOf(std::size_t i) const;

  std::vector<std::unique_ptr<std::uint32_t[]>> chunks_;
  std::size_t size_ = 0;
  std::vector<Run> runs_;  // by first, ascending; runs_[0].first is 0
};

}  // namespace server
