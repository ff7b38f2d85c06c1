// Writing log lines into a file of the user's choice, in one of three forms:
//
//   StoredLines  the lines byte for byte as the daily files hold them, each
//                ending in CR LF (a line given without it gets one).
//   Text         each line as the view shows it (ShownLine, UTF-8 decoded,
//                controls kept escaped), as UTF-8, one a line ending in LF:
//                this form is for reading, grep and editors on Linux, whose
//                lines end in LF; who wants the CR LF of the stored files
//                takes StoredLines.
//   Csv          RFC 4180: a header row with the live view's column titles
//                (LineTableModel, all columns in their first order), then a
//                row a line with each cell as the view's table shows it
//                (ColumnText: facility and severity by name, the message
//                decoded); cells separated by commas, rows ended by CR LF, a
//                cell in double quotes when it holds a comma, a quote, CR or
//                LF, its quotes doubled. UTF-8 without a byte order mark:
//                the readers of a Linux desktop (LibreOffice, Python's csv,
//                sqlite's .import, awk) take UTF-8 as it is, and several of
//                them would make the mark part of the first title.
//                Syslog messages are what anyone on the network sent, and a
//                spreadsheet runs a cell that starts with =, +, -, @, a tab
//                or CR as a formula ("=cmd|..."): such a cell is written
//                with an apostrophe before it, which spreadsheets take as
//                "text" and do not show.
//
// The export streams: a buffer of a few hundred KiB, whatever the number of
// lines. It writes a hidden temporary file in the target's folder and renames
// it over the target only once every line is written and synced to disk, so
// the target is either the whole export or as it was: after an error or a
// cancel the temporary file is removed again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/error.h"

namespace server {

enum class ExportFormat { StoredLines, Text, Csv };

// The lines to export, one by one, in the order they are written.
class ExportSource {
 public:
  virtual ~ExportSource() = default;
  // How many lines Next gives in all, for the progress (0 when unknown).
  virtual std::uint64_t Total() const = 0;
  // Sets `line` to the next line as stored (with or without its CR LF; valid
  // until the next call) and returns true; false after the last line, or when
  // the lines cannot be read, which error() then says.
  virtual bool Next(std::string_view& line) = 0;
  // Why Next stopped early; success when it came to the end.
  virtual platform::Error error() const { return {}; }
};

// Lines in memory: a view's selection, a test's fixture. `lines` must
// outlive the source.
class LineListSource final : public ExportSource {
 public:
  explicit LineListSource(std::span<const std::string> lines) : lines_(lines) {}
  std::uint64_t Total() const override { return lines_.size(); }
  bool Next(std::string_view& line) override {
    if (next_ == lines_.size()) return false;
    line = lines_[next_++];
    return true;
  }

 private:
  std::span<const std::string> lines_;
  std::size_t next_ = 0;
};

struct ExportResult {
  enum class Outcome { kWritten, kCancelled, kFailed };
  Outcome outcome = Outcome::kWritten;
  // The lines in the target: all the source gave when written, else 0
  // (also kFailed when only the sync of the folder after the rename failed:
  // the export is there, perhaps not yet on the disk).
  std::uint64_t lines = 0;
  // kFailed: the step that failed (its call and path).
  platform::Error error;
  // kFailed: what went wrong, as words for the user ("Not exported:
  // /home/u/x.csv is a folder."); empty otherwise.
  std::string text;

  bool written() const { return outcome == Outcome::kWritten; }
};

// Called after every block written, and once at the end, with the lines
// written so far and the source's Total(); on the exporting thread.
using ExportProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Writes every line of `source` in `format` to `path`. The target must be
// missing or a regular file of this user that it may write (a symbolic link,
// a folder, a FIFO or another user's file is refused and left alone). The
// export is private to the user (0600), as the log files are unless the group
// may read them; a file it replaces gets that mode too. `progress` may be empty. `cancel`, when given, is read before
// every line (from any thread): once it is true the export stops, the temporary file goes, and the target stays as it
// was. Runs on the caller's thread.
ExportResult ExportLines(ExportSource& source, ExportFormat format, const std::string& path,
                         const ExportProgress& progress = {}, const std::atomic<bool>* cancel = nullptr);

// One export run on a thread of its own, so that the window that started it
// goes on answering: `run` (an ExportLines, with what it exports bound)
// gets the job's progress and cancel. Started at once; the owner asks on its
// own thread how far it is and whether it ended, and reads the result then.
// Going away, the job cancels the export and waits for it.
class ExportJob {
 public:
  using Run = std::function<ExportResult(const ExportProgress& progress, const std::atomic<bool>* cancel)>;

  explicit ExportJob(Run run);
  ~ExportJob();
  ExportJob(const ExportJob&) = delete;
  ExportJob& operator=(const ExportJob&) = delete;

  // Asks the export to stop: it ends kCancelled, the target as it was,
  // unless it was past its last line.
  void Cancel() { cancel_.store(true, std::memory_order_relaxed); }
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // Waits until Finished().
  void Wait();
  // 0..1: the lines written of those to write.
  double Progress() const;
  // What the export ended with; once Finished().
  const ExportResult& Result() const { return result_; }

 private:
  std::atomic<bool> cancel_{false};
  std::atomic<bool> finished_{false};
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  ExportResult result_;  // written by the thread before finished_
  std::jthread thread_;
};

}  // namespace server
