// What the History window keeps of its lines without a row each: a
// filter's results four bytes a line (LineList), across a chunk's end and
// past 2^32 lines, and a selection as ranges of positions (PositionRanges),
// against a plain set of the same positions.
#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "server/history/line_list.h"
#include "server/history/position_ranges.h"

using namespace server;

namespace {

TEST(LineList, HoldsAscendingLinesAcrossChunksAndHighBitsAndFindsThem) {
  // Lines around a chunk's end and on both sides of 2^32 and 2^33.
  std::vector<std::uint64_t> lines;
  for (std::uint64_t i = 0; i < LineList::kChunkLines + 10; ++i) lines.push_back(3 * i);
  const std::uint64_t high = std::uint64_t{1} << 32;
  for (const std::uint64_t line : {high - 1, high, high + 7, 2 * high + 1, 2 * high + 2}) lines.push_back(line);
  LineList list;
  for (const std::uint64_t line : lines) list.push_back(line);
  ASSERT_EQ(list.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(list[i], lines[i]) << i;
  EXPECT_EQ(list.back(), 2 * high + 2);

  const std::size_t last3 = LineList::kChunkLines + 9;  // the last multiple of 3
  const struct {
    std::uint64_t line;
    std::size_t lower, upper;
  } cases[] = {
      {0, 0, 1},
      {1, 1, 1},
      {3 * last3, last3, last3 + 1},
      {3 * last3 + 1, last3 + 1, last3 + 1},
      {high - 1, last3 + 1, last3 + 2},
      {high, last3 + 2, last3 + 3},
      {high + 1, last3 + 3, last3 + 3},  // a low part smaller than the last run's
      {high + 100, last3 + 4, last3 + 4},
      {2 * high, last3 + 4, last3 + 4},
      {2 * high + 2, last3 + 5, last3 + 6},
      {UINT64_MAX, last3 + 6, last3 + 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list.LowerBound(c.line), c.lower) << c.line;
    EXPECT_EQ(list.UpperBound(c.line), c.upper) << c.line;
  }
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.LowerBound(0), 0u);
  list.push_back(5);
  EXPECT_EQ(list[0], 5u);
}

std::set<std::uint64_t> Held(const PositionRanges& ranges) {
  std::set<std::uint64_t> held;
  for (const PositionRanges::Range& range : ranges.ranges()) {
    for (std::uint64_t p = range.from; p < range.to; ++p) held.insert(p);
  }
  return held;
}

TEST(PositionRanges, AddsRemovesAndTogglesAsASetOfPositionsWould) {
  enum Op { kAdd, kRemove, kToggle };
  const struct {
    Op op;
    std::uint64_t from, to;  // to unused by kToggle
  } steps[] = {
      {kAdd, 10, 20},    {kAdd, 30, 40},     {kAdd, 20, 30},    // touching ranges merge into one
      {kRemove, 15, 16}, {kAdd, 5, 5},       {kToggle, 15, 0},  // a hole, nothing, the hole filled
      {kToggle, 39, 0},  {kAdd, 50, 60},     {kAdd, 45, 55},    // off the end; an overlap from the left
      {kRemove, 0, 12},  {kRemove, 58, 100}, {kAdd, 0, 100},    // cut at both ends; all
      {kRemove, 10, 90}, {kToggle, 50, 0},   {kToggle, 9, 0},
  };
  PositionRanges ranges;
  std::set<std::uint64_t> plain;
  for (const auto& step : steps) {
    switch (step.op) {
      case kAdd:
        ranges.Add(step.from, step.to);
        for (std::uint64_t p = step.from; p < step.to; ++p) plain.insert(p);
        break;
      case kRemove:
        ranges.Remove(step.from, step.to);
        for (std::uint64_t p = step.from; p < step.to; ++p) plain.erase(p);
        break;
      case kToggle:
        ranges.Toggle(step.from);
        if (!plain.erase(step.from)) plain.insert(step.from);
        break;
    }
    ASSERT_EQ(Held(ranges), plain) << "after the step at " << step.from;
    EXPECT_EQ(ranges.Count(), plain.size());
    for (std::uint64_t p = 0; p <= 100; ++p) ASSERT_EQ(ranges.Contains(p), plain.count(p) == 1) << p;
    // Disjoint, ascending and never touching: one range for each run.
    for (std::size_t k = 1; k < ranges.ranges().size(); ++k) {
      EXPECT_LT(ranges.ranges()[k - 1].to, ranges.ranges()[k].from);
    }
  }
  ranges.CutAt(95);
  EXPECT_FALSE(ranges.Contains(95));
  EXPECT_TRUE(ranges.Contains(94));
}

}  // namespace
