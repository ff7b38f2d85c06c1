// A selection of the History window's shown lines by their positions (0 ..
// the lines shown): ascending, disjoint, non-touching ranges, so that a
// selection of millions of lines, or of all, costs one range and not a row
// each. The window's table holds only the rows on screen; this is what the
// selection is while the rows scroll away and back.
#pragma once

#include <cstdint>
#include <vector>

namespace server {

class PositionRanges {
 public:
  struct Range {
    std::uint64_t from, to;  // to not included
    bool operator==(const Range&) const = default;
  };

  bool empty() const { return ranges_.empty(); }
  void clear() { ranges_.clear(); }
  const std::vector<Range>& ranges() const { return ranges_; }
  // The positions held.
  std::uint64_t Count() const;
  bool Contains(std::uint64_t position) const;

  // Adds or takes out [from, to); an empty range changes nothing.
  void Add(std::uint64_t from, std::uint64_t to);
  void Remove(std::uint64_t from, std::uint64_t to);
  void Toggle(std::uint64_t position);
  // Takes out every position at or after `end` (the lines shown became fewer).
  void CutAt(std::uint64_t end) { Remove(end, UINT64_MAX); }

 private:
  std::vector<Range> ranges_;
};

}  // namespace server
