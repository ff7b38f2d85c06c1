/*
 * push_back stores the low half of each value in a chunk and records the high half only when it
 * changes. operator[] rejoins the halves through RunOf, while LowerBound compares them separately.
 * All rely on size_, chunks_ and runs_ staying in step, so clear resets the three together.
 */
#include "server/history/line_list.h"

#include <algorithm>

namespace server {

void LineList::clear() {
  chunks_.clear();
  chunks_.shrink_to_fit();
  runs_.clear();
  size_ = 0;
}

void LineList::push_back(std::uint64_t line) {
  const auto high = static_cast<std::uint32_t>(line >> 32);
  if (runs_.empty() || runs_.back().high != high) runs_.push_back({size_, high});
  // The last chunk is full exactly when the remainder is 0: at size_ 16384 the value goes to slot
  // 0 of a second chunk.
  if (size_ % kChunkLines == 0) chunks_.push_back(std::make_unique_for_overwrite<std::uint32_t[]>(kChunkLines));
  chunks_.back()[size_ % kChunkLines] = static_cast<std::uint32_t>(line);
  ++size_;
}

std::size_t LineList::RunOf(std::size_t i) const {
  if (runs_.size() == 1) return 0;
  // Steps back from the first run that starts after i: with runs starting at 0 and 5, index 4
  // gives run 0.
  const auto after = std::ranges::upper_bound(runs_, i, {}, &Run::first);
  return static_cast<std::size_t>(after - runs_.begin()) - 1;
}

std::uint64_t LineList::operator[](std::size_t i) const {
  return (static_cast<std::uint64_t>(runs_[RunOf(i)].high) << 32) | Low(i);
}

std::size_t LineList::LowerBound(std::uint64_t line) const {
  const auto high = static_cast<std::uint32_t>(line >> 32);
  const auto low = static_cast<std::uint32_t>(line);
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    if (runs_[r].high < high) continue;
    if (runs_[r].high > high) return runs_[r].first;
    // The first index of the run whose low bits are at or above `low`.
    std::size_t begin = runs_[r].first;
    std::size_t end = r + 1 < runs_.size() ? runs_[r + 1].first : size_;
    while (begin < end) {
      const std::size_t mid = begin + (end - begin) / 2;
      if (Low(mid) < low) {
        begin = mid + 1;
      } else {
        end = mid;
      }
    }
    // If every low half is smaller, this is the next run's first index, or size_.
    return begin;
  }
  return size_;
}

std::size_t LineList::Bytes() const {
  return chunks_.size() * kChunkLines * sizeof(std::uint32_t) + chunks_.capacity() * sizeof(chunks_[0]) +
         runs_.capacity() * sizeof(Run);
}

}  // namespace server
