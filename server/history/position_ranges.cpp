/*
 * Keeps a set of positions as sorted half-open ranges. Contains and Add binary search on the range
 * ends, which works because Add merges what it meets and Remove rebuilds the list in order. Toggle
 * combines the three on a single position.
 */
#include "server/history/position_ranges.h"

#include <algorithm>
#include <utility>

namespace server {

std::uint64_t PositionRanges::Count() const {
  std::uint64_t count = 0;
  for (const Range& range : ranges_) count += range.to - range.from;
  return count;
}

bool PositionRanges::Contains(std::uint64_t position) const {
  // The first range that ends after the position.
  const auto at = std::ranges::upper_bound(ranges_, position, {}, &Range::to);
  return at != ranges_.end() && at->from <= position;
}

void PositionRanges::Add(std::uint64_t from, std::uint64_t to) {
  if (from >= to) return;
  // Every range that overlaps or touches [from, to) merges into it.
  auto first = std::ranges::lower_bound(ranges_, from, {}, &Range::to);
  // A range that ends exactly at `from` is included: with [0, 5) and [8, 10) held, Add(5, 8)
  // leaves [0, 10).
  auto last = first;
  while (last != ranges_.end() && last->from <= to) {
    from = std::min(from, last->from);
    to = std::max(to, last->to);
    ++last;
  }
  first = ranges_.erase(first, last);
  ranges_.insert(first, Range{from, to});
}

void PositionRanges::Remove(std::uint64_t from, std::uint64_t to) {
  if (from >= to) return;
  std::vector<Range> kept;
  // At most one range can split in two, since they are disjoint: [0, 10) without [3, 5) becomes
  // [0, 3) and [5, 10).
  kept.reserve(ranges_.size() + 1);
  for (const Range& range : ranges_) {
    if (range.to <= from || range.from >= to) {
      kept.push_back(range);
      continue;
    }
    if (range.from < from) kept.push_back({range.from, from});
    if (range.to > to) kept.push_back({to, range.to});
  }
  ranges_ = std::move(kept);
}

void PositionRanges::Toggle(std::uint64_t position) {
  if (Contains(position)) {
    Remove(position, position + 1);
  } else {
    Add(position, position + 1);
  }
}

}  // namespace server
