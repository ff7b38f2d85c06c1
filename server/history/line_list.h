// Ascending line numbers kept in about four bytes each, for a filter's or a
// find's results over a whole range of days (millions of lines): the low 32
// bits of every line, and, for each run of lines that share their high bits,
// where the run starts. A range of fewer than 2^32 lines has one run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace server {

class LineList {
 public:
  std::size_t size() const { return low_.size(); }
  bool empty() const { return low_.empty(); }
  void clear();
  // Appends `line`, which must be above every line held.
  void push_back(std::uint64_t line);
  std::uint64_t operator[](std::size_t i) const;
  std::uint64_t back() const { return (*this)[size() - 1]; }
  // The index of the first line at or after `line`; size() for none.
  std::size_t LowerBound(std::uint64_t line) const;
  // The index of the first line after `line`; size() for none.
  std::size_t UpperBound(std::uint64_t line) const { return line == UINT64_MAX ? size() : LowerBound(line + 1); }
  // Gives back the room grown past what is held.
  void ShrinkToFit();
  // The bytes it holds, for the benchmarks.
  std::size_t Bytes() const { return low_.capacity() * sizeof(std::uint32_t) + runs_.capacity() * sizeof(Run); }

 private:
  struct Run {
    std::size_t first;   // the index of its first line
    std::uint32_t high;  // the high bits of its lines
  };
  // The run that holds index `i`.
  std::size_t RunOf(std::size_t i) const;

  std::vector<std::uint32_t> low_;
  std::vector<Run> runs_;  // by first, ascending; runs_[0].first is 0
};

}  // namespace server
