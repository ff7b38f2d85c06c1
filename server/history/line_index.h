// Where every line of one day file lies, found in the background.
//
// A LineIndex owns its DayFile and one worker thread that reads the file in
// blocks (never through the mapping, so a file cut short under it costs a
// short read, not a fault), finds each "\n" and adds the end of its line to
// a LineEnds. Each block's lines are published as soon as the block is read:
// the first screen of lines is there after the first block, long before a
// large file is indexed. Holes of a sparse file are skipped without reading
// (they are zeros: no line ends, all of them non-text bytes).
//
// A line is the bytes up to and including its "\n" (the server stores
// "\r\n"). When the file does not end with "\n", its rest is one more line,
// marked incomplete, once the indexing reached the end. Bytes that are not
// line text (NUL, controls other than CR and LF, 0x7F and up: the server
// stores none, it escapes them) are counted, never a cause to stop.
//
// Refresh looks at the file again: grown, the new lines are indexed (the
// incomplete line completed); cut short or replaced, the index starts again
// from the beginning. A file that grew but whose last line end known is no
// line end any more was cut and written again meanwhile: it counts as cut
// short. A file cut under the view reads as zeros past its new end until
// the Refresh (platform/mapped_file.h). Everything but the worker runs on one thread, the
// caller's; the counts may be read from any.
//
// A compressed day (compressed_day.h) is indexed as its worker inflates it:
// each piece inflated is written to the day's nameless file, whose mapping
// is made once ahead of it, and its lines are published then, so the first
// screen shows while the rest is inflated. A damaged, cut or foreign .gz
// stops the inflating with words in Error(); the lines before stay, and the
// plain file of the day, if any, still follows them. Refresh leaves such a
// day as it is.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/history/compressed_day.h"
#include "server/history/day_file.h"
#include "server/history/line_ends.h"

namespace server::history {

// One line of a file.
struct LineSpan {
  std::uint64_t offset = 0;  // where it starts
  std::uint64_t size = 0;    // its bytes, its line end included
  bool complete = true;      // false for a last line without "\n"
  // Its bytes without the line end ("\n", or "\r\n").
  std::uint64_t TextSize(const char* data) const;
};

// What one block of bytes holds, as the worker counts it; a block may end
// inside a line. `nonTextOpen` carries the non-text bytes of the line not yet
// ended from block to block.
struct ScanCounts {
  std::uint64_t nonText = 0;      // in lines that ended
  std::uint64_t nonTextOpen = 0;  // in the line still open at the block's end
};

// Adds to `ends` the end (offset + 1) of every "\n" of `bytes`, which start
// at file offset `offset`, and counts the non-text bytes into `counts`.
void ScanBlock(std::string_view bytes, std::uint64_t offset, std::vector<std::uint64_t>& ends, ScanCounts& counts);

struct RefreshResult {
  FileChange change = FileChange::Same;
  std::string words;  // empty for Same and Grown; else what happened, for the window
};

class LineIndex {
 public:
  // Takes the opened `file` and starts indexing it.
  explicit LineIndex(DayFile file);
  // Takes the opened compressed `day` and starts inflating and indexing it.
  explicit LineIndex(CompressedDay day);
  ~LineIndex();
  LineIndex(const LineIndex&) = delete;
  LineIndex& operator=(const LineIndex&) = delete;

  const DayFile& file() const { return file_; }

  // The lines indexed so far: complete ones, and the incomplete last one
  // once the indexing reached the end.
  std::uint64_t LineCount() const;
  // Line `i` (less than LineCount()); false past the lines indexed.
  bool Line(std::uint64_t i, LineSpan& line) const;
  // The numbers of the lines that start at `offsets` (ascending, each the
  // start of a line), appended to `lines`: for a search's hits, one lock for
  // them all.
  void LinesStartingAt(std::span<const std::size_t> offsets, std::vector<std::uint64_t>& lines) const;
  // The bytes of `line` without its line end, from the mapping: valid until
  // the next Refresh.
  std::string_view Text(const LineSpan& line) const;

  // Bytes of the file looked at so far, of size() in all.
  std::uint64_t BytesIndexed() const { return indexed_.load(std::memory_order_relaxed); }
  // The bytes of the lines: the file's mapped, or a compressed day's
  // inflated so far.
  std::uint64_t size() const { return compressed_ ? spooled_.load(std::memory_order_acquire) : file_.size(); }
  // The work done and to do, for a progress: bytes read of the file, or of
  // a compressed day's .gz and plain file.
  std::uint64_t WorkDone() const;
  std::uint64_t WorkTotal() const;
  bool compressed() const { return compressed_; }
  // Non-text bytes in the lines indexed.
  std::uint64_t NonTextBytes() const;
  // Whether the worker reached the end of what was mapped (or failed).
  bool Done() const;
  // Waits until Done().
  void Wait() const;
  // Why indexing stopped before the end: a read that failed; else empty.
  std::string Error() const;
  // The memory the index takes.
  std::size_t IndexBytes() const;

  // Looks at the file again (see DayFile::Look) and indexes what is new, or
  // all of it again after a cut or a replacement.
  RefreshResult Refresh();

 private:
  void Start(std::uint64_t from);
  void Stop();
  void Reset();
  void Build(std::stop_token stop, std::uint64_t from, std::uint64_t to);
  void BuildCompressed(std::stop_token stop);
  // A compressed day's worker: writes `bytes` to the spool at `at` and
  // publishes their lines; false, with `failure` set, when it could not.
  bool Spool(std::string_view bytes, std::uint64_t& at, std::vector<std::uint64_t>& ends, ScanCounts& counts,
             std::string& failure);

  DayFile file_;
  mutable std::mutex mutex_;
  mutable std::condition_variable done_changed_;
  // Under mutex_:
  LineEnds ends_;
  std::uint64_t nonText_ = 0;      // in complete lines
  std::uint64_t nonTextTail_ = 0;  // in the incomplete last line, once done
  std::uint64_t end_ = 0;          // the size being indexed: the mapping's
  bool done_ = false;
  std::string error_;

  std::atomic<std::uint64_t> indexed_{0};
  // A compressed day's parts; file_ is its spool then.
  bool compressed_ = false;
  DayFile gzip_;
  DayFile plain_;
  std::uint64_t limit_ = 0;
  std::atomic<std::uint64_t> spooled_{0};   // the bytes of published lines and the open one
  std::atomic<std::uint64_t> workDone_{0};  // bytes of gzip_ and plain_ read
  std::jthread worker_;
};

}  // namespace server::history
