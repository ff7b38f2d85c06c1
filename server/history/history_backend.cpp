#include "server/history/history_backend.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include <QTimer>

#include "common/time_stamp.h"
#include "server/history/day_list.h"
#include "server/history/history_range.h"
#include "server/history/search.h"

namespace server {

namespace {

using history::DayEntry;
using history::HistoryRange;
using history::RangeLine;

std::chrono::year_month_day DateOf(const HistoryDay& day) {
  return std::chrono::year_month_day{std::chrono::year{day.year}, std::chrono::month{static_cast<unsigned>(day.month)},
                                     std::chrono::day{static_cast<unsigned>(day.day)}};
}

// "YYYY-MM-DD HH:MM:SS" (a longer text is read as far as that): the parts,
// or nothing when they are not all numbers.
std::optional<LocalTime> ParseLocalTime(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  const struct { std::size_t at, size; } parts[] = {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}};
  std::uint16_t values[6] = {};
  for (int i = 0; i < 6; ++i) {
    const char* first = text.data() + parts[i].at;
    const char* last = first + parts[i].size;
    const auto [end, error] = std::from_chars(first, last, values[i]);
    if (error != std::errc() || end != last) return std::nullopt;
  }
  return LocalTime{values[0], values[1], values[2], values[3], values[4], values[5], 0};
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) {
    if (text.empty()) continue;
    if (!all.empty()) all += "; ";
    all += text;
  }
  return all;
}

class RangeSource final : public HistorySource {
 public:
  RangeSource(const std::vector<HistoryDay>& days, history::FileOwner owner) {
    std::vector<DayEntry> entries;
    entries.reserve(days.size());
    for (const HistoryDay& day : days) entries.push_back({DateOf(day), day.path, day.size, day.compressed, day.host});
    if (entries.empty()) return;
    const auto [oldest, newest] = std::ranges::minmax_element(entries, {}, &DayEntry::date);
    range_.Open(entries, oldest->date, newest->date, owner);
  }

  // The lines of the days indexed to their end, oldest first, and those
  // indexed so far of the first day that is not: a day's lines come after
  // every line of the days before it, so a line's number stays what it was
  // while the later days are still read (and the window's rows and a
  // search's results keep meaning the same lines).
  // The pending lines come after the stored ones once every day is indexed
  // to its end (PendingShown).
  std::uint64_t LineCount() const override {
    std::uint64_t lines = 0;
    bool done = true;
    for (std::size_t d = 0; d < range_.DayCount() && done; ++d) {
      const history::LineIndex& day = range_.Day(d);
      done = day.Done();
      lines += day.LineCount();
    }
    if (!done || pendingEnds_.empty()) return lines;
    return lines - (joinsLast_ ? 1 : 0) + pendingEnds_.size();
  }

  // As stored, its line end kept (a last line may have none); a pending
  // line as the ring holds it.
  std::string_view Line(std::uint64_t i) const override {
    if (PendingShown()) {
      const std::uint64_t stored = StoredShown();
      if (i >= stored) {
        const std::uint64_t k = i - stored;
        if (k >= pendingEnds_.size()) return {};
        const std::size_t from = k == 0 ? 0 : pendingEnds_[k - 1];
        return std::string_view(pending_).substr(from, pendingEnds_[k] - from);
      }
    }
    RangeLine line;
    if (!range_.Line(i, line)) return {};
    return {range_.Day(line.day).file().data() + line.span.offset, static_cast<std::size_t>(line.span.size)};
  }

  bool Indexing() const override {
    for (std::size_t d = 0; d < range_.DayCount(); ++d) {
      if (!range_.Day(d).Done()) return true;
    }
    return false;
  }

  double IndexProgress() const override {
    std::uint64_t done = 0;
    std::uint64_t all = 0;
    for (std::size_t d = 0; d < range_.DayCount(); ++d) {
      done += range_.Day(d).WorkDone();
      all += range_.Day(d).WorkTotal();
    }
    return all == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(all);
  }

  std::uint64_t LineAt(std::string_view localTime) const override {
    const std::optional<LocalTime> time = ParseLocalTime(localTime);
    const std::uint64_t count = LineCount();
    return time ? std::min(range_.LineAt(*time), count) : count;
  }

  // A refresh that finds a file changed maps it anew, which would pull the
  // bytes from under a running search: it waits for the searches to end
  // (they take a second or so a gigabyte), and following goes on then.
  // The pending lines are taken after the files: a flush writes its bytes to
  // the file before it frees them in the ring, so every line is in the one
  // or the other (TakePending drops those in both).
  std::string Refresh() override {
    if (searches_ > 0) return {};
    std::string words = Joined(range_.Refresh());
    if (pendingLines_) {
      // A file's growth is indexed before the ring is read, so the pending
      // lines follow its last line at once; a large rest (a file indexed
      // again from its start) is not waited for, nor a compressed day still
      // inflated, which does not grow.
      for (std::size_t d = 0; d < range_.DayCount(); ++d) {
        const history::LineIndex& day = range_.Day(d);
        if (day.compressed()) continue;
        if (!day.Done() && day.size() - std::min(day.size(), day.BytesIndexed()) <= kWaitBytes) day.Wait();
      }
      TakePending();
    }
    return words;
  }

  void ShowPending(std::function<std::string()> pendingLines) override {
    pendingLines_ = std::move(pendingLines);
    takenEnd_.reset();
    TakePending();
  }

  std::uint64_t PendingLineCount() const override { return PendingShown() ? pendingEnds_.size() : 0; }

  void TakeDeferredPending() override {
    if (deferred_ && StoredDone()) TakePending();
  }

  std::string Problem() const override {
    std::vector<std::string> problems = range_.Problems();
    for (std::size_t d = 0; d < range_.DayCount(); ++d) {
      const history::LineIndex& day = range_.Day(d);
      problems.push_back(day.Error());
      if (day.Done() && day.NonTextBytes() > 0) {
        problems.push_back(day.file().path() + " holds " + std::to_string(day.NonTextBytes()) +
                           " bytes that are not line text (shown as they are)");
      }
    }
    return Joined(problems);
  }

  const HistoryRange& Range() const { return range_; }
  // The searches that read the days' bytes now (RangeSearch tells).
  void SearchStarted() const { ++searches_; }
  void SearchEnded() const { --searches_; }

 private:
  // The rest of a file's indexing a Refresh waits for: about what one flush
  // of a full ring writes.
  static constexpr std::uint64_t kWaitBytes = 16u << 20;

  bool StoredDone() const {
    for (std::size_t d = 0; d < range_.DayCount(); ++d) {
      if (!range_.Day(d).Done()) return false;
    }
    return true;
  }
  bool PendingShown() const { return !pendingEnds_.empty() && StoredDone(); }
  // The stored lines before the pending ones: the last is left to them when
  // the ring goes on inside it.
  std::uint64_t StoredShown() const {
    std::uint64_t lines = 0;
    for (std::size_t d = 0; d < range_.DayCount(); ++d) lines += range_.Day(d).LineCount();
    return lines - (joinsLast_ ? 1 : 0);
  }

  // The ring's lines of the newest day, after its file as indexed now; put
  // off (deferred_) while a day is still indexed.
  void TakePending() {
    pending_.clear();
    pendingEnds_.clear();
    joinsLast_ = false;
    deferred_ = false;
    if (!pendingLines_ || range_.DayCount() == 0) return;
    if (!StoredDone()) {
      deferred_ = true;
      return;
    }
    const std::size_t newest = range_.DayCount() - 1;
    const history::LineIndex& day = range_.Day(newest);
    const std::string bytes = pendingLines_();
    std::string_view rest(bytes);
    const std::uint64_t count = day.LineCount();
    history::LineSpan last;
    const bool haveLast = count > 0 && day.Line(count - 1, last);
    const std::uint64_t end = haveLast ? last.offset + last.size : 0;
    const char* file = day.file().data();
    if (haveLast && !last.complete) {
      // A short write ended the file inside a line whose rest waits in the
      // ring: the line shows whole, as a pending one.
      if (!rest.empty()) {
        const std::size_t lineEnd = rest.find('\n');
        const std::size_t size = lineEnd == std::string_view::npos ? rest.size() : lineEnd + 1;
        pending_.assign(file + last.offset, static_cast<std::size_t>(last.size));
        pending_.append(rest.substr(0, size));
        pendingEnds_.push_back(pending_.size());
        rest.remove_prefix(size);
        joinsLast_ = true;
      }
    }
    std::uint64_t held = 0;  // the file's last bytes that the ring still holds
    if (!joinsLast_ && takenEnd_ && *takenEnd_ <= end) {
      // Bytes a flush wrote to the file but has not freed in the ring yet
      // are in both: those at the ring's start that the file's growth since
      // the last take ends with are the file's. They are looked for again at
      // the next take, until the ring frees them.
      const std::string_view grown(file + *takenEnd_, static_cast<std::size_t>(end - *takenEnd_));
      held = Overlap(rest, grown);
      rest.remove_prefix(static_cast<std::size_t>(held));
    }
    takenEnd_ = end - held;
    // Lines of another date go to that day's file.
    const std::string date = DateText(range_.DateOf(newest));
    while (!rest.empty()) {
      const std::size_t lineEnd = rest.find('\n');
      const std::size_t size = lineEnd == std::string_view::npos ? rest.size() : lineEnd + 1;
      const std::string_view line = rest.substr(0, size);
      rest.remove_prefix(size);
      if (line.substr(0, date.size()) != date) continue;
      pending_.append(line);
      pendingEnds_.push_back(pending_.size());
    }
  }

  // The longest run of whole lines at the start of `ring` that `grown` ends with.
  static std::size_t Overlap(std::string_view ring, std::string_view grown) {
    std::size_t best = 0;
    for (std::size_t m = ring.find('\n'); m != std::string_view::npos && m < grown.size(); m = ring.find('\n', m + 1)) {
      const std::size_t size = m + 1;
      if (grown.substr(grown.size() - size) == ring.substr(0, size)) best = size;
    }
    return best;
  }

  static std::string DateText(std::chrono::year_month_day date) {
    char text[16];
    const int size = std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return std::string(text, size > 0 ? static_cast<std::size_t>(size) : 0);
  }

  HistoryRange range_;
  mutable int searches_ = 0;
  std::function<std::string()> pendingLines_;
  std::string pending_;                    // the pending lines shown, one after the other
  std::vector<std::size_t> pendingEnds_;   // the end of each in pending_
  bool joinsLast_ = false;                 // the first completes the newest day's last stored line
  bool deferred_ = false;                  // the take waits for the days' indexing
  std::optional<std::uint64_t> takenEnd_;  // the newest file's indexed end at the last take
};

// A search over a RangeSource: SearchJob over each day's bytes as far as its
// lines were counted at the start, every core scanning with the filter's
// FilterMatcher. The job's threads hand over the offsets of the lines they
// keep, in file order; they become the range's line numbers and wait under
// a lock until the timer, on the window's thread, passes them on.
class RangeSearch final : public HistorySearch {
 public:
  explicit RangeSearch(const RangeSource& source) : source_(source) {
    timer_.setInterval(kHandOver);
    QObject::connect(&timer_, &QTimer::timeout, [this] { HandOver(); });
  }
  ~RangeSearch() override { Stop(); }

  void Start(const LineFilter& filter, bool utf8, std::function<void(std::vector<std::uint64_t>)> found,
             std::function<void()> done) override {
    Run(std::make_unique<FilterMatcher>(filter, utf8), std::move(found), std::move(done));
  }

  // A plain text is looked for in the stored bytes first (LiteralMatcher).
  void StartText(const QString& text, bool utf8, std::function<void(std::vector<std::uint64_t>)> found,
                 std::function<void()> done) override {
    Run(std::make_unique<LiteralMatcher>(text, utf8), std::move(found), std::move(done));
  }

  void Cancel() override {
    if (job_ == nullptr) return;
    Stop();
    // As at the end: told on the window's thread, after the call.
    QTimer::singleShot(0, &timer_, [done = done_] {
      if (done) done();
    });
  }

  double Progress() const override {
    if (job_ == nullptr || job_->BytesTotal() == 0) return 1.0;
    return static_cast<double>(job_->BytesDone()) / static_cast<double>(job_->BytesTotal());
  }

 private:
  static constexpr std::chrono::milliseconds kHandOver{50};
  static constexpr std::size_t kBatchLines = 16384;

  void Run(std::unique_ptr<LineMatcher> matcher, std::function<void(std::vector<std::uint64_t>)> found,
           std::function<void()> done) {
    Stop();
    found_ = std::move(found);
    done_ = std::move(done);
    matcher_ = std::move(matcher);
    const HistoryRange& range = source_.Range();
    std::vector<std::string_view> bytes;
    starts_.clear();
    // The lines the source counts now (LineCount): whole days, then part of
    // the first day still indexed, then nothing of the days after it.
    std::uint64_t first = 0;
    bool counted = true;
    for (std::size_t d = 0; d < range.DayCount(); ++d) {
      const history::LineIndex& day = range.Day(d);
      const bool done = day.Done();
      const std::uint64_t lines = counted ? day.LineCount() : 0;
      history::LineSpan last;
      const std::uint64_t end = lines > 0 && day.Line(lines - 1, last) ? last.offset + last.size : 0;
      bytes.emplace_back(day.file().data(), static_cast<std::size_t>(end));
      starts_.push_back(first);
      first += lines;
      counted = counted && done;
    }
    source_.SearchStarted();
    job_ = std::make_unique<SearchJob>(
        std::move(bytes), *matcher_, [this](SearchPiece&& piece) { Take(std::move(piece)); }, true);
    timer_.start();
  }

  // On a job's thread: the piece's offsets as line numbers of the range.
  void Take(SearchPiece&& piece) {
    std::vector<std::uint64_t> lines;
    lines.reserve(piece.offsets.size());
    source_.Range().Day(piece.range).LinesStartingAt(piece.offsets, lines);
    for (std::uint64_t& line : lines) line += starts_[piece.range];
    if (lines.empty()) return;
    const std::lock_guard lock(mutex_);
    ready_.push_back(std::move(lines));
  }

  // On the window's thread.
  void HandOver() {
    // Finished first: a job that has finished hands over nothing more, so
    // what is ready then is all of it.
    const bool finished = job_ != nullptr && job_->Finished();
    std::vector<std::vector<std::uint64_t>> pieces;
    {
      const std::lock_guard lock(mutex_);
      pieces.swap(ready_);
    }
    // In batches of a bounded size: a search of millions of lines leaves no
    // large spent vectors behind, and a batch's call stays short. A call
    // that starts another search ends this hand-over.
    const unsigned run = run_;
    std::vector<std::uint64_t> batch;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (batch.empty()) {
        batch = std::move(pieces[k]);
      } else {
        batch.insert(batch.end(), pieces[k].begin(), pieces[k].end());
      }
      if (batch.size() < kBatchLines && k + 1 < pieces.size()) continue;
      if (found_) found_(std::exchange(batch, {}));
      if (run != run_) return;
    }
    if (finished) {
      Stop();
      if (done_) done_();
    }
  }

  void Stop() {
    ++run_;
    timer_.stop();
    if (job_ != nullptr) {
      job_.reset();  // cancels and joins its threads
      source_.SearchEnded();
    }
    const std::lock_guard lock(mutex_);
    ready_.clear();
  }

  const RangeSource& source_;
  QTimer timer_;
  std::function<void(std::vector<std::uint64_t>)> found_;
  std::function<void()> done_;
  std::unique_ptr<LineMatcher> matcher_;
  std::vector<std::uint64_t> starts_;  // each day's first line in the range
  std::unique_ptr<SearchJob> job_;     // after what its threads use
  unsigned run_ = 0;                   // counts the stops: a search stopped or replaced while its lines are handed over
  std::mutex mutex_;
  std::vector<std::vector<std::uint64_t>> ready_;  // each piece's lines, under mutex_
};

// The chosen lines of a source, one by one, for ExportLines.
class ChosenLines final : public ExportSource {
 public:
  ChosenLines(const HistorySource& source, const std::vector<std::uint64_t>& lines) : source_(source), lines_(lines) {}
  std::uint64_t Total() const override { return lines_.size(); }
  bool Next(std::string_view& line) override {
    while (next_ < lines_.size()) {
      const std::uint64_t i = lines_[next_++];
      if (i >= source_.LineCount()) continue;  // gone with a file cut short
      line = source_.Line(i);
      return true;
    }
    return false;
  }

 private:
  const HistorySource& source_;
  const std::vector<std::uint64_t>& lines_;
  std::size_t next_ = 0;
};

}  // namespace

std::unique_ptr<HistorySource> OpenHistoryDays(const std::vector<HistoryDay>& days, history::FileOwner owner) {
  return std::make_unique<RangeSource>(days, owner);
}

ExportResult ExportHistoryLines(const HistorySource& source, const std::vector<std::uint64_t>& lines,
                                ExportFormat format, const std::string& path, const ExportProgress& progress,
                                const std::atomic<bool>* cancel) {
  ChosenLines chosen(source, lines);
  return ExportLines(chosen, format, path, progress, cancel);
}

HistoryBackend MakeHistoryBackend(history::FileOwner owner) {
  HistoryBackend backend;
  backend.listDays = [](const std::string& folder, std::string& problem) {
    const history::DayListing listing = history::ListDays(folder);
    problem = listing.error;
    std::vector<HistoryDay> days;
    days.reserve(listing.days.size());
    for (const DayEntry& entry : listing.days) {
      days.push_back({static_cast<int>(entry.date.year()), static_cast<int>(static_cast<unsigned>(entry.date.month())),
                      static_cast<int>(static_cast<unsigned>(entry.date.day())), entry.path, entry.size,
                      entry.compressed, entry.host});
    }
    return days;
  };
  backend.open = [owner](const std::vector<HistoryDay>& days) { return OpenHistoryDays(days, owner); };
  backend.search = [](const HistorySource& source) -> std::unique_ptr<HistorySearch> {
    // The sources this back end opens are its own.
    return std::make_unique<RangeSearch>(static_cast<const RangeSource&>(source));
  };
  backend.exportLines = ExportHistoryLines;
  return backend;
}

}  // namespace server
