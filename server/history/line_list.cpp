#include "server/history/line_list.h"

#include <algorithm>

namespace server {

void LineList::clear() {
  low_.clear();
  runs_.clear();
}

void LineList::push_back(std::uint64_t line) {
  const auto high = static_cast<std::uint32_t>(line >> 32);
  if (runs_.empty() || runs_.back().high != high) runs_.push_back({low_.size(), high});
  low_.push_back(static_cast<std::uint32_t>(line));
}

std::size_t LineList::RunOf(std::size_t i) const {
  if (runs_.size() == 1) return 0;
  const auto after = std::ranges::upper_bound(runs_, i, {}, &Run::first);
  return static_cast<std::size_t>(after - runs_.begin()) - 1;
}

std::uint64_t LineList::operator[](std::size_t i) const {
  return (static_cast<std::uint64_t>(runs_[RunOf(i)].high) << 32) | low_[i];
}

std::size_t LineList::LowerBound(std::uint64_t line) const {
  const auto high = static_cast<std::uint32_t>(line >> 32);
  const auto low = static_cast<std::uint32_t>(line);
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    if (runs_[r].high < high) continue;
    if (runs_[r].high > high) return runs_[r].first;
    const auto begin = low_.begin() + static_cast<std::ptrdiff_t>(runs_[r].first);
    const auto end = r + 1 < runs_.size() ? low_.begin() + static_cast<std::ptrdiff_t>(runs_[r + 1].first) : low_.end();
    const auto at = std::lower_bound(begin, end, low);
    return static_cast<std::size_t>(at - low_.begin());
  }
  return size();
}

void LineList::ShrinkToFit() {
  low_.shrink_to_fit();
  runs_.shrink_to_fit();
}

}  // namespace server
