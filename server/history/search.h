// The history's find and filter: which lines of whole day files match, on
// every core. A SearchJob splits byte ranges of whole lines (views into
// mapped day files) at line ends into pieces, scans them on a small pool of
// threads with one LineMatcher, and hands the offsets of the matching lines
// to a consumer, piece by piece, while the caller's thread goes on. The
// threads find the line ends that cut the pieces themselves: the caller's
// thread never reads the bytes, which may not be in memory yet.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QString>

#include "server/view/line_bytes.h"
#include "server/view/line_view.h"

namespace server {

// Decides which stored lines match. A line is the bytes from its start up to
// and without its CR LF (or LF), as common/syslog/log_line.h writes it.
// Scan may run on several threads at once for different texts.
class LineMatcher {
 public:
  virtual ~LineMatcher() = default;
  // Calls `found` with the offset (from text's start) of every line of `text`
  // that matches, in order. `text` holds whole lines; its last may lack its end.
  virtual void Scan(std::string_view text, const std::function<void(std::size_t)>& found) const = 0;
};

// The stored form of a text the user typed: UTF-8 bytes outside printable
// ASCII written as "<XX>", as the receiver stores a payload ("München" is
// "M<C3><BC>nchen").
std::string StoredForm(std::string_view utf8);

// Whether a stored line holds an escape of a byte of 0x80 or above, the only
// escapes that "UTF-8 as text" shows as characters.
bool HasHighEscape(std::string_view line);

// A plain text, as the live view finds it: a line matches when its shown
// text contains it, without case. The raw bytes are searched for what every
// such line stores, so most lines are never decoded: the text's stored form
// when its letters are ASCII or have no case ("sshd", "日本語"), else its
// longest ASCII part ("nchen" of "München", which may be "MÜNCHEN" too).
// With `utf8` (the view's "UTF-8 as text") a line that shows escapes as
// characters is then checked on its shown text, so "<C3>" does not find
// "München" there; without it the stored form is all there is to match, and
// "München" finds "M<C3><BC>nchen". One case the raw search misses: an ASCII
// letter that matches a character beyond ASCII by case (the Kelvin sign K).
class LiteralMatcher : public LineMatcher {
 public:
  LiteralMatcher(const QString& text, bool utf8);
  void Scan(std::string_view text, const std::function<void(std::size_t)>& found) const override;

 private:
  bool Holds(std::string_view line) const;  // a line the raw search found

  QString text_;
  std::string key_;  // ASCII letters without case; empty: every line with decoded characters is a candidate
  bool ascii_;       // the text is ASCII: a raw line with it matches
  bool utf8_;
};

// One regular expression over the line as the live view shows it, in the
// live view's own engine and options (BytesRegex), on the line's UTF-8
// bytes. A match limit stops a pattern that backtracks without end on one
// line: that line does not match, and is counted.
class RegexMatcher : public LineMatcher {
 public:
  RegexMatcher(const QString& pattern, bool utf8);
  ~RegexMatcher() override;
  // Empty when the pattern compiles; else its error, as the view shows it.
  QString Error() const { return error_; }
  // The lines that reached the match limit, so far.
  std::size_t LinesOverLimit() const { return overLimit_.load(std::memory_order_relaxed); }
  void Scan(std::string_view text, const std::function<void(std::size_t)>& found) const override;

  static constexpr std::uint32_t kMatchLimit = RegexScratch::kMatchLimit;

 private:
  std::shared_ptr<const BytesRegex> regex_;
  QString error_;
  bool utf8_;
  mutable std::atomic<std::size_t> overLimit_{0};
};

// The live view's whole filter (server::LineFilter: terms, fields,
// exclusions, minimum severity), line by line as the view applies it: on
// the line's bytes when they are what it shows (LineFilter::KeepsBytes),
// else on its shown text. When the filter requires a plain text, a line
// without it (searched as LiteralMatcher does) is passed over before it is
// decoded or parsed. Each Scan borrows a filter of its own, for its
// expressions.
class FilterMatcher : public LineMatcher {
 public:
  // As LineFilter::SetText and SetMinimumSeverity; Problems() are SetText's.
  FilterMatcher(const QString& text, bool regex, int minimumSeverity, bool utf8);
  // A filter already set up, as a window holds it: made again from what it
  // was set to (LineFilter::Text), so that no two threads share an expression.
  FilterMatcher(const LineFilter& filter, bool utf8);
  const QList<FilterProblem>& Problems() const { return problems_; }
  void Scan(std::string_view text, const std::function<void(std::size_t)>& found) const override;

 private:
  void Prepare();
  std::unique_ptr<LineFilter> Borrow() const;
  void Return(std::unique_ptr<LineFilter> filter) const;

  LineFilter prototype_;
  std::optional<QString> text_;  // given: each thread's filter is made from it anew
  bool regex_ = false;
  int minimumSeverity_ = -1;
  bool utf8_;
  QList<FilterProblem> problems_;
  bool fields_ = false;   // the filter reads the line's fields
  std::string required_;  // ASCII the shown line of every kept line holds; may be empty
  mutable std::mutex poolMutex_;
  mutable std::vector<std::unique_ptr<LineFilter>> pool_;
};

// The matching lines of one piece: which range, and the offsets of their
// starts from the range's start, in file order.
struct SearchPiece {
  std::size_t index = 0;  // the piece's place among all pieces, in file order
  std::size_t range = 0;
  std::vector<std::size_t> offsets;
};

// One search over ranges of whole lines. It starts on construction; its
// threads call the consumer, one call at a time, with each piece once it is
// scanned (in file order with `inOrder`, else as pieces finish, pieces with
// no match included). Destroying the job cancels it and waits for its
// threads. The ranges and the matcher must outlive the job.
class SearchJob {
 public:
  using Consumer = std::function<void(SearchPiece&&)>;
  static constexpr std::size_t kPieceBytes = 256 * 1024;

  // `threads` 0: one for each core (std::thread::hardware_concurrency).
  SearchJob(std::vector<std::string_view> ranges, const LineMatcher& matcher, Consumer consumer, bool inOrder,
            unsigned threads = 0, std::size_t pieceBytes = kPieceBytes);
  ~SearchJob();
  SearchJob(const SearchJob&) = delete;
  SearchJob& operator=(const SearchJob&) = delete;

  // Stops the threads after the piece each scans (a few milliseconds); no
  // call of the consumer starts after it. May be called from the consumer.
  void Cancel() { stop_.request_stop(); }
  // Blocks until every thread has ended: all pieces done, or cancelled.
  void Wait();
  bool Finished() const { return running_.load(std::memory_order_acquire) == 0; }
  bool Cancelled() const { return stop_.stop_requested(); }

  std::size_t BytesDone() const { return bytesDone_.load(std::memory_order_relaxed); }
  std::size_t BytesTotal() const { return bytesTotal_; }
  std::size_t Threads() const { return threads_.size(); }

 private:
  struct Piece {
    std::size_t range;
    // Offsets in the range, kPieceBytes apart; the piece's lines are those
    // that start from `begin` up to `end` (the first ends at or after them).
    std::size_t begin, end;
  };
  void Work(std::stop_token stop);
  void Deliver(SearchPiece&& piece);

  std::vector<std::string_view> ranges_;
  const LineMatcher& matcher_;
  Consumer consumer_;
  bool inOrder_;
  std::vector<Piece> pieces_;
  std::size_t bytesTotal_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> bytesDone_{0};
  std::atomic<std::size_t> running_{0};
  std::stop_source stop_;

  std::mutex deliverMutex_;
  std::size_t nextDelivered_ = 0;            // inOrder: the piece the consumer waits for
  std::map<std::size_t, SearchPiece> held_;  // inOrder: pieces done before their turn

  std::mutex doneMutex_;
  std::condition_variable doneChanged_;

  std::vector<std::jthread> threads_;  // last: joined before the rest is destroyed
};

// A matching line: its range, and its start's offset in the range.
struct SearchHit {
  std::size_t range = 0;
  std::size_t offset = 0;
  bool operator==(const SearchHit&) const = default;
};

// Every matching line of `ranges` in file order: a SearchJob waited for.
std::vector<SearchHit> FindAll(std::vector<std::string_view> ranges, const LineMatcher& matcher, unsigned threads = 0);

}  // namespace server
