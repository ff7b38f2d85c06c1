#include "server/history/history_range.h"

#include <algorithm>

namespace server::history {

namespace {

// The part of a stamp that orders lines: "YYYY-MM-DD hh:mm:ss.mmm".
constexpr std::size_t kStampOrder = 23;

// Lines looked at back from where the search ended, for a line at or after
// the time that an out-of-order line hid from it.
constexpr std::uint64_t kLookBack = 256;

// Whether `text` begins with "YYYY-MM-DD hh:mm:ss.mmm".
bool HasStamp(std::string_view text) {
  constexpr std::string_view kForm = "0000-00-00 00:00:00.000";
  if (text.size() < kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kForm[i] == '0' ? !digit : text[i] != kForm[i]) return false;
  }
  return true;
}

}  // namespace

void HistoryRange::Open(const std::vector<DayEntry>& days, std::chrono::year_month_day from,
                        std::chrono::year_month_day to, FileOwner owner) {
  days_.clear();
  problems_.clear();
  std::vector<DayEntry> chosen;
  for (const DayEntry& day : days) {
    if (day.date >= from && day.date <= to) chosen.push_back(day);
  }
  std::sort(chosen.begin(), chosen.end(), [](const DayEntry& a, const DayEntry& b) { return a.date < b.date; });
  for (const DayEntry& day : chosen) {
    if (!day.compressed.empty()) {
      CompressedDay compressed;
      if (platform::Error err = OpenCompressedDay(day, compressed, owner); !err.ok()) {
        // A failure of the cache folder says which day it kept from being read.
        const bool ofTheDay = err.path() == day.compressed || err.path() == day.path;
        problems_.push_back((ofTheDay ? "" : day.compressed + " cannot be inflated: ") + OpenFailureText(err));
        continue;
      }
      days_.push_back({day.date, std::make_unique<LineIndex>(std::move(compressed))});
      continue;
    }
    DayFile file;
    if (platform::Error err = file.Open(day.path, owner); !err.ok()) {
      problems_.push_back(OpenFailureText(err));
      continue;
    }
    days_.push_back({day.date, std::make_unique<LineIndex>(std::move(file))});
  }
}

std::vector<std::uint64_t> HistoryRange::Starts() const {
  std::vector<std::uint64_t> starts;
  starts.reserve(days_.size() + 1);
  std::uint64_t sum = 0;
  for (const OpenDay& day : days_) {
    starts.push_back(sum);
    sum += day.index->LineCount();
  }
  starts.push_back(sum);
  return starts;
}

std::uint64_t HistoryRange::LineCount() const {
  std::uint64_t sum = 0;
  for (const OpenDay& day : days_) sum += day.index->LineCount();
  return sum;
}

bool HistoryRange::LineIn(const std::vector<std::uint64_t>& starts, std::uint64_t i, RangeLine& line) const {
  if (i >= starts.back()) return false;
  // The last day that starts at or before i (days without lines share a start).
  const auto after = std::upper_bound(starts.begin(), starts.end() - 1, i);
  const auto day = static_cast<std::size_t>(after - starts.begin() - 1);
  const LineIndex& index = *days_[day].index;
  if (!index.Line(i - starts[day], line.span)) return false;
  line.day = day;
  line.bytes = index.Text(line.span);
  return true;
}

bool HistoryRange::Line(std::uint64_t i, RangeLine& line) const { return LineIn(Starts(), i, line); }

std::uint64_t HistoryRange::LineAt(const LocalTime& time) const {
  char stamp[kTimeStampMax];
  const std::size_t length = FormatTimeStamp(time, stamp);
  const std::string_view target(stamp, std::min(length, kStampOrder));
  const std::vector<std::uint64_t> starts = Starts();
  // A line without a stamp (a wider year, bytes of another program) goes
  // with the stamped line before it, as the log files place it; with none
  // close before, it counts as earlier.
  auto before = [&](std::uint64_t i) {
    RangeLine line;
    for (std::uint64_t back = 0; back < kLookBack && back <= i; ++back) {
      if (!LineIn(starts, i - back, line)) return false;
      if (HasStamp(line.bytes)) return line.bytes.substr(0, kStampOrder) < target;
    }
    return true;
  };
  std::uint64_t low = 0;
  std::uint64_t high = starts.back();
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (before(mid)) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  // A line out of order may have sent the search past earlier lines that are
  // at or after the time: the first of those just before is the answer.
  std::uint64_t found = low;
  for (std::uint64_t i = low; i > 0 && low - i < kLookBack; --i) {
    if (!before(i - 1)) found = i - 1;
  }
  return found;
}

std::vector<std::string> HistoryRange::Refresh() {
  std::vector<std::string> words;
  for (OpenDay& day : days_) {
    RefreshResult result = day.index->Refresh();
    if (!result.words.empty()) words.push_back(std::move(result.words));
  }
  return words;
}

void HistoryRange::Wait() const {
  for (const OpenDay& day : days_) day.index->Wait();
}

}  // namespace server::history
