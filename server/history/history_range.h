// Several days as one sequence of lines: the days from..to, oldest first,
// each with its own LineIndex, numbered on from one day to the next.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/time_stamp.h"
#include "server/history/day_list.h"
#include "server/history/line_index.h"

namespace server::history {

// One line of the range.
struct RangeLine {
  std::size_t day = 0;     // the day's place in the range, 0 the oldest
  LineSpan span;           // where it lies in that day's file
  std::string_view bytes;  // its text, without the line end; valid until the next Refresh
};

class HistoryRange {
 public:
  // Opens the days of `days` (as ListDays gives them, in any order) whose
  // date lies in from..to, and starts indexing each. A day that cannot be
  // opened is left out; Problems() names it. `owner` says whose files are
  // taken (DayFile::Open).
  void Open(const std::vector<DayEntry>& days, std::chrono::year_month_day from, std::chrono::year_month_day to,
            FileOwner owner = FileOwner::Self);

  std::size_t DayCount() const { return days_.size(); }
  const LineIndex& Day(std::size_t i) const { return *days_[i].index; }
  std::chrono::year_month_day DateOf(std::size_t i) const { return days_[i].date; }
  // Why days of the range were left out, one text each.
  const std::vector<std::string>& Problems() const { return problems_; }

  // The lines indexed so far, of all days.
  std::uint64_t LineCount() const;
  // Line `i` of the whole range; false past LineCount().
  bool Line(std::uint64_t i, RangeLine& line) const;

  // The first line whose receive time stamp (its first 23 characters, as
  // "YYYY-MM-DD hh:mm:ss.mmm") is at or after `time`; LineCount() when every
  // line is earlier. A binary search over the lines: the lines of a file are
  // in the order they came, and a few out of order (a clock set back) only
  // move the answer by as many lines.
  std::uint64_t LineAt(const LocalTime& time) const;

  // Refreshes every day (LineIndex::Refresh); the words of each change that
  // has some, for the window.
  std::vector<std::string> Refresh();
  // Waits until every day is indexed.
  void Wait() const;

 private:
  struct OpenDay {
    std::chrono::year_month_day date;
    std::unique_ptr<LineIndex> index;
  };
  // Each day's line count, added up: starts[d] is the range's number of day
  // d's first line, starts.back() the count of all.
  std::vector<std::uint64_t> Starts() const;
  bool LineIn(const std::vector<std::uint64_t>& starts, std::uint64_t i, RangeLine& line) const;

  std::vector<OpenDay> days_;
  std::vector<std::string> problems_;
};

}  // namespace server::history
