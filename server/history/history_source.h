// The History window's view of the stored days: the days in the log folder,
// one day or a range of days as one sequence of stored lines, a search over
// all of it, and the export of chosen lines. Only the interfaces: the window
// is built against them, and the program gives it their implementation
// (HistoryBackend); the tests give it one of their own in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/history/export.h"
#include "server/view/line_view.h"

namespace server {

// A stored day: its date, its file (log-YYYY-MM-DD.log), its compressed
// file (log-YYYY-MM-DD.log.gz) when it has one, and their size on disk. A
// day with only its .gz has no `path`.
struct HistoryDay {
  int year = 0, month = 0, day = 0;
  std::string path;
  std::uint64_t size = 0;
  std::string compressed;
  std::string host;  // the sender's folder of a file per sender; empty for the log folder's own day
};

// One day or a range of days as one sequence of stored lines, indexed in the
// background. Read on the main thread.
class HistorySource {
 public:
  virtual ~HistorySource() = default;
  // The lines indexed so far.
  virtual std::uint64_t LineCount() const = 0;
  // A stored line (its CR LF kept); i < LineCount().
  virtual std::string_view Line(std::uint64_t i) const = 0;
  virtual bool Indexing() const = 0;
  // 0..1.
  virtual double IndexProgress() const = 0;
  // The first line at or after `localTime` ("YYYY-MM-DD HH:MM:SS"); LineCount()
  // when no line indexed so far is.
  virtual std::uint64_t LineAt(std::string_view localTime) const = 0;
  // Follows the growth of the files; returns words for the reader when a file
  // was cut or replaced (the lines may then be fewer), else "".
  virtual std::string Refresh() = 0;
  // Why a day could not be read, or "".
  virtual std::string Problem() const = 0;

  // The lines still waiting to be written to the newest day's file, as
  // `pendingLines` gives them (HistoryBackend::pendingLines), shown after
  // its stored lines; taken again at each Refresh. A source that cannot
  // show them ignores this.
  virtual void ShowPending(std::function<std::string()> pendingLines) { (void)pendingLines; }
  // Of LineCount(), the last ones that are pending lines, not stored ones.
  virtual std::uint64_t PendingLineCount() const { return 0; }
  // Takes the pending lines once they can follow the stored ones (the
  // newest day indexed to its end), if they were put off at the last take.
  virtual void TakeDeferredPending() {}
};

// A search over a whole source, on other threads; results stream in.
class HistorySearch {
 public:
  virtual ~HistorySearch() = default;
  // Every line the filter keeps (LineFilter::Keeps, with the line shown as
  // ShownLine(line, utf8)), in ascending order, handed to `found` in batches
  // on the caller's thread (through the event loop); `done` at the end or
  // after Cancel. One search a Start: a new Start cancels the one before.
  // It looks at least at the lines counted when it starts; the window
  // filters the lines that come after those itself.
  virtual void Start(const LineFilter& filter, bool utf8, std::function<void(std::vector<std::uint64_t>)> found,
                     std::function<void()> done) = 0;
  // Every line whose shown text holds `text`, without case, as the live
  // view's find looks for it: Start with a filter of that text alone, which
  // a search may do faster.
  virtual void StartText(const QString& text, bool utf8, std::function<void(std::vector<std::uint64_t>)> found,
                         std::function<void()> done) {
    LineFilter filter;
    filter.SetText(QRegularExpression::escape(text), true);
    Start(filter, utf8, std::move(found), std::move(done));
  }
  virtual void Cancel() = 0;
  // 0..1.
  virtual double Progress() const = 0;
};

// Made by the program's code; the window asks it for what it shows.
struct HistoryBackend {
  // The days stored in `folder`; `problem` says why the folder could not be read.
  std::function<std::vector<HistoryDay>(const std::string& folder, std::string& problem)> listDays;
  // The days (in ascending order) as one sequence.
  std::function<std::unique_ptr<HistorySource>(const std::vector<HistoryDay>& days)> open;
  // A search over `source`, which outlives it.
  std::function<std::unique_ptr<HistorySearch>(const HistorySource& source)> search;
  // Writes `lines` (indexes into `source`, ascending) in `format` to `path`
  // as ExportLines does, with its `progress` and `cancel`. Called on a thread
  // of the window's export (ExportJob): it reads `source` there, which the
  // window neither refreshes nor closes meanwhile.
  std::function<ExportResult(const HistorySource& source, const std::vector<std::uint64_t>& lines, ExportFormat format,
                             const std::string& path, const ExportProgress& progress, const std::atomic<bool>* cancel)>
      exportLines;
  // The bytes waiting in the server's ring to be written to the day files
  // (whole lines, each with its CR LF), read without moving anything; may be
  // empty (no server core to read from).
  std::function<std::string()> pendingLines;

  // Whether the program gave the window what it needs.
  bool Available() const { return listDays && open && search; }
};

}  // namespace server
