// The statistics of what was received: every stored line counted once (see
// LineTally), per sender address and per host name, per severity, and second
// by second over the last hour. No widgets: the statistics window and the
// status bar's rate graph show what it answers.
//
// Time. Each line comes with the moment it was counted: a steady time (the
// rates, the ageing, the history; tests set it) and the local wall time (the
// "last seen" shown). A second is a whole second of the steady time.
//
// Memory is bounded: at most `namesMax` senders and as many hosts are kept
// by name; lines of any further one are counted under "(others)", so a sender
// that sprays host names cannot grow it. The history is a fixed hour.
//
// Cost per line: the field parser, and for a sender and a host already known
// one lookup each by the line's own text (no allocation); the sender of the
// line before is found without a lookup, the common case in a flood.
//
// Main thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/syslog/syslog_fields.h"
#include "common/time_stamp.h"

namespace server {

using SteadyTime = std::chrono::steady_clock::time_point;

// The severities 0 (emergency) .. 7 (debug) (named by SeverityName,
// server/view/line_view.h), and a line without a PRI.
inline constexpr int kSeverityNone = 8;
inline constexpr int kSeverityKinds = 9;

inline constexpr int kHistorySeconds = 3600;
// The rate "now" is that of the last this many seconds, the current one among them.
inline constexpr int kRateSeconds = 5;
inline constexpr std::size_t kStatisticsNamesMax = 4096;
// The name under which the lines of senders or hosts beyond the bound are counted.
inline constexpr std::string_view kOthersName = "(others)";
// The host name of a line that names none.
inline constexpr std::string_view kNoHostName = "(none)";

// When a line was counted.
struct StatisticsMoment {
  SteadyTime steady;
  LocalTime wall;
};

// One sender or host as the window shows it.
struct SourceRow {
  std::string name;
  std::uint64_t lines = 0;
  double rate = 0;  // lines per second over the last kRateSeconds
  LocalTime lastSeen{};
  // The worst (lowest) severity among its lines of the last hour;
  // kSeverityNone when none of them had a PRI.
  int worstSeverity = kSeverityNone;
  bool others = false;  // the "(others)" row
};

// The lines of one second, by severity (kSeverityNone last).
using SecondCounts = std::array<std::uint32_t, kSeverityKinds>;

class Statistics {
 public:
  explicit Statistics(std::size_t namesMax = kStatisticsNamesMax);

  // Counts one stored line (with or without its CR LF).
  void Add(std::string_view line, const StatisticsMoment& at) { Add(ParseLogLine(line), at); }
  // The same for the line's fields, ParseLogLine's.
  void Add(const SyslogFields& fields, const StatisticsMoment& at);

  std::uint64_t Lines() const { return lines_; }
  const std::array<std::uint64_t, kSeverityKinds>& SeverityCounts() const { return severities_; }

  // The senders and hosts as of `now`, "(others)" last when it counted any;
  // in no particular order.
  std::vector<SourceRow> Senders(SteadyTime now) const;
  std::vector<SourceRow> Hosts(SteadyTime now) const;

  // The lines of each of the last `seconds` seconds (at most kHistorySeconds)
  // up to and with the one of `now`, oldest first.
  std::vector<SecondCounts> History(SteadyTime now, int seconds = kHistorySeconds) const;
  // All lines per second over the last kRateSeconds.
  double Rate(SteadyTime now) const;

 private:
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min() / 2;
  static constexpr int kRecentSlots = 8;  // more than kRateSeconds

  struct Source {
    std::uint64_t lines = 0;
    std::int64_t recentSecond = kNever;  // the newest second in `recent`
    std::array<std::uint32_t, kRecentSlots> recent{};
    std::array<std::int64_t, kSeverityNone> severitySeen;  // the last second of each
    LocalTime lastSeen{};
    Source() { severitySeen.fill(kNever); }
    void Add(std::int64_t second, int severity, const LocalTime& wall);
    SourceRow Row(std::string_view name, std::int64_t now) const;
  };

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Sources = std::unordered_map<std::string, Source, NameHash, std::equal_to<>>;

  // The entry of `name` and its stored name, or the others' entry (and no
  // name) when the bound is reached or the name cannot be stored.
  struct Found {
    Source* source;
    const std::string* name;
  };
  Found Find(Sources& sources, Source& others, std::string_view name);
  std::vector<SourceRow> Rows(const Sources& sources, const Source& others, SteadyTime now) const;
  void AdvanceHistory(std::int64_t second);

  std::size_t namesMax_;
  std::uint64_t lines_ = 0;
  std::array<std::uint64_t, kSeverityKinds> severities_{};
  Sources senders_;
  Sources hosts_;
  Source otherSenders_;
  Source otherHosts_;
  // The sender of the line before, which a flood from one sender repeats.
  const std::string* lastSenderName_ = nullptr;
  Source* lastSender_ = nullptr;
  // history_[s % kHistorySeconds] holds second s, for the hour up to historySecond_.
  std::vector<SecondCounts> history_;
  std::int64_t historySecond_ = kNever;
};

}  // namespace server
