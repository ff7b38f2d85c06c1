/*
 * Counts each line into totals by severity, a ring of an hour's seconds, and one record each for
 * its sender and its host. The rings are not cleared by a timer: a new second first empties the
 * slots it skipped, and the read side ignores seconds that the ring does not hold. Reading
 * therefore changes nothing and takes its own `now`, so rates fall to zero when lines stop coming.
 */
#include "server/view/statistics.h"

#include <algorithm>
#include <new>

#include "common/syslog/syslog_fields.h"

namespace server {
namespace {

// Rounds down, not toward zero: -0.5 s belongs to second -1, so second 0 is not twice as long as
// the others.
std::int64_t SecondOf(SteadyTime t) { return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count(); }

// The slot of second `s` in a ring of `n` seconds, also for a second before
// the clock's epoch.
std::size_t Slot(std::int64_t s, std::int64_t n) { return static_cast<std::size_t>((s % n + n) % n); }

}  // namespace

void Statistics::Source::Add(std::int64_t second, int severity, const LocalTime& wall) {
  ++lines;
  if (second > recentSecond) {
    // The slots of the seconds skipped since the last line start empty.
    const std::int64_t from = std::max(recentSecond + 1, second - kRecentSlots + 1);
    for (std::int64_t s = from; s <= second; ++s) recent[Slot(s, kRecentSlots)] = 0;
    recentSecond = second;
  }
  // A moment older than the newest (the steady clock does not go back) counts as the newest.
  ++recent[Slot(recentSecond, kRecentSlots)];
  if (severity < kSeverityNone) {
    std::int64_t& seen = severitySeen[static_cast<std::size_t>(severity)];
    seen = std::max(seen, second);
  }
  lastSeen = wall;
}

SourceRow Statistics::Source::Row(std::string_view name, std::int64_t now) const {
  SourceRow row;
  row.name = std::string(name);
  row.lines = lines;
  std::uint64_t recentLines = 0;
  for (std::int64_t s = now - kRateSeconds + 1; s <= now; ++s) {
    // A slot is read only while it still holds second `s`. With the newest line at 100 and `now`
    // 103, seconds 99 and 100 count; the slot of 101 still holds 93 and is skipped.
    if (s <= recentSecond && s > recentSecond - kRecentSlots) recentLines += recent[Slot(s, kRecentSlots)];
  }
  row.rate = static_cast<double>(recentLines) / kRateSeconds;
  row.lastSeen = lastSeen;
  // Goes from the worst severity up, so the first one seen within the hour is the answer.
  for (int severity = 0; severity < kSeverityNone; ++severity) {
    if (severitySeen[static_cast<std::size_t>(severity)] > now - kHistorySeconds) {
      row.worstSeverity = severity;
      break;
    }
  }
  return row;
}

Statistics::Statistics(std::size_t namesMax) : namesMax_(namesMax), history_(kHistorySeconds) {}

Statistics::Found Statistics::Find(Sources& sources, Source& others, std::string_view name) {
  if (auto found = sources.find(name); found != sources.end()) return {&found->second, &found->first};
  // Checked after the lookup, so names already kept go on being counted under their own name once
  // the bound is reached.
  if (sources.size() >= namesMax_) return {&others, nullptr};
  try {
    const auto added = sources.try_emplace(std::string(name)).first;
    return {&added->second, &added->first};
  } catch (const std::bad_alloc&) {
    return {&others, nullptr};  // counted all the same, without its name
  }
}

void Statistics::AdvanceHistory(std::int64_t second) {
  if (second <= historySecond_) return;
  const std::int64_t from = std::max(historySecond_ + 1, second - kHistorySeconds + 1);
  for (std::int64_t s = from; s <= second; ++s) history_[Slot(s, kHistorySeconds)].fill(0);
  historySecond_ = second;
}

void Statistics::Add(const SyslogFields& fields, const StatisticsMoment& at) {
  const int severity = fields.priority ? fields.priority->severity : kSeverityNone;
  const std::int64_t second = SecondOf(at.steady);
  ++lines_;
  ++severities_[static_cast<std::size_t>(severity)];
  // Must come before the count below: it empties the slot of a new second. An older moment leaves
  // historySecond_ as it is, and its line counts in the newest second.
  AdvanceHistory(second);
  ++history_[Slot(historySecond_, kHistorySeconds)][static_cast<std::size_t>(severity)];

  // The entries of a map keep their places, so the one found for the line
  // before stays valid; the others' entry has no name and is looked up again.
  if (lastSenderName_ == nullptr || *lastSenderName_ != fields.sender) {
    const Found sender = Find(senders_, otherSenders_, fields.sender);
    lastSender_ = sender.source;
    lastSenderName_ = sender.name;
  }
  lastSender_->Add(second, severity, at.wall);
  const std::string_view host = fields.host.empty() ? kNoHostName : fields.host;
  // Lines without a host share one entry, which takes up one of the namesMax_ places.
  Find(hosts_, otherHosts_, host).source->Add(second, severity, at.wall);
}

std::vector<SourceRow> Statistics::Rows(const Sources& sources, const Source& others, SteadyTime now) const {
  const std::int64_t second = SecondOf(now);
  std::vector<SourceRow> rows;
  rows.reserve(sources.size() + 1);
  for (const auto& [name, source] : sources) rows.push_back(source.Row(name, second));
  if (others.lines != 0) {
    rows.push_back(others.Row(kOthersName, second));
    rows.back().others = true;
  }
  return rows;
}

std::vector<SourceRow> Statistics::Senders(SteadyTime now) const { return Rows(senders_, otherSenders_, now); }
std::vector<SourceRow> Statistics::Hosts(SteadyTime now) const { return Rows(hosts_, otherHosts_, now); }

std::vector<SecondCounts> Statistics::History(SteadyTime now, int seconds) const {
  seconds = std::clamp(seconds, 0, kHistorySeconds);
  const std::int64_t last = SecondOf(now);
  std::vector<SecondCounts> out(static_cast<std::size_t>(seconds), SecondCounts{});
  for (int i = 0; i < seconds; ++i) {
    const std::int64_t s = last - seconds + 1 + i;
    // Seconds after the newest line, or already overwritten, keep the zeros `out` began with.
    if (s <= historySecond_ && s > historySecond_ - kHistorySeconds) {
      out[static_cast<std::size_t>(i)] = history_[Slot(s, kHistorySeconds)];
    }
  }
  return out;
}

double Statistics::Rate(SteadyTime now) const {
  std::uint64_t lines = 0;
  for (const SecondCounts& second : History(now, kRateSeconds)) {
    for (const std::uint32_t n : second) lines += n;
  }
  // Divides by the whole window even when it is partly empty: 50 lines within one second give 10.
  return static_cast<double>(lines) / kRateSeconds;
}

}  // namespace server
