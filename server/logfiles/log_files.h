// The daily log files: everything the receiver puts into the ring reaches
// "log-YYYY-MM-DD.log" in LogSaveFolder, byte for byte, in order, once, each
// line in the file of the date in its own time stamp.
//
// Rhythm. The 200 ms tick drains the ring behind RP2 once a minute, at its
// first tick after second 30 has passed (second 0 to 30 following 31 to 59),
// so the first flush comes with the first tick of the first full minute after
// start. With LogFlushSeconds other than 60 it drains every that many
// seconds instead: at the first tick of each new period of the local time of
// day (second 0 of a day, of a minute at a divisor of 60, starts one), so
// with 1 at the first tick of every second. When kEarlyFlush bytes or more are pending, a tick or a notification
// flushes at once: under a flood the ring is emptied about as fast as it
// fills, long before it is full, while ordinary traffic keeps the minute.
//
// Pieces. A flush writes straight from the ring, a piece of at most
// kFlushPiece bytes at a time (one writev of at most two spans, where the
// bytes cross the end of the ring), and moves RP2 past each piece as soon as
// it reached the file, so the receiver gets room back while the flush runs.
// A piece ends with a line, unless a single line is longer.
//
// Lines. A flush takes whole lines only: the end of what it sees may be half
// a line when the ring was written by something other than the receiver
// (which publishes whole lines); that stays in the ring for the next flush.
// The lines go out in runs: consecutive lines of one date are one run for
// that date's file (written in as many pieces as it needs), so a flush that
// spans midnight writes the lines of 23:59 into the old day's file and those
// of 00:00 into the new one. A line whose stamp cannot be read (see LineDate)
// goes with the line before it; first in a flush, into the current file
// (LogFileName), or into the file of a line that a short write left
// unfinished (below).
//
// Day. A tick whose date differs from the date of the current file name
// switches LogFileName to that date before its own flush. The name is the
// file an empty flush creates (a minute without traffic still leaves the
// day's file) and the home of lines without a stamp; every stamped line finds
// its own file, also after a machine slept through midnight.
//
// Failures. A piece is written before RP2 moves past it, and RP2 moves only
// past what reached the file. A failed open or write therefore loses nothing:
// the flush stops at the piece that failed (earlier pieces and runs stay
// written, nothing later is written out of order), the bytes wait in the ring
// (whose full test then pushes back on the receiver) and the next flush that
// succeeds writes them first. After a short write RP2 stands inside a line;
// the rest of that line goes on in the same file at the next flush. A missing
// log folder is created, with its parents, by the write that needs it.
// What is made is the user's alone (files 0600, folders 0700), or readable
// by the group too with LogGroupRead=1 (0640, 0750); see FileLogSink.
//
// Foreign files. A day's file is written only when it is a regular file of
// the server's own user, or missing (then it is made). Whatever else another
// user who can write to the folder put at its name (a symbolic link, a FIFO,
// a folder, a file of their own) is left alone: the write fails as any other,
// the lines wait in the ring, and the flush after the thing is gone writes
// them (see platform/checked_open.h).
//
// Journal. With a journal (UseJournal), each piece is recorded before it is
// written (see flush_journal.h: the file, its identity and size before, RP2
// at the piece's start and end) and the record is removed after its commit.
// A server killed in between leaves the record; the next server, taking over
// the ring, calls RecoverFromJournal before its first flush: when RP2 still
// stands at the recorded start, it moves RP2 past the bytes the files hold
// already. A line the kill cut in the middle of its write is completed: its
// rest goes on in the same file at the next flush, as after a short write.
// The file is only ever appended to (no bytes are cut back and written
// again), so whatever follows it (the History window, tail -F) never sees it
// shrink. A file that is not as recorded (replaced, shorter, other bytes) is
// not trusted: the piece from that file on is written again, and that is said
// once on stderr. The journal's steps trace under DebugLogWriteFile, the
// recovery under DebugLogInit.
//
// Reports. The debug traces of a failed write are written once per run of
// failures, not at every retry. Independently of the debug flags, a write
// that fails is reported on stderr once per run of failures (with the folder
// and the error text, and for a refused file that it was left alone; a
// symbolic link is named as one: "<file> is a symbolic link; not written"), and
// once more when writing works again; the same state is kept for the main
// window (WriteStatus, SetWriteStatusListener). The final flush reports
// through its result instead of stderr: its caller decides.
//
// The overflow spool (common/spool/spool_files.h). While the ring is full the
// receiver puts its lines into closed pieces in the spool folder instead;
// they are newer than every line in the ring, and the ring takes no line
// while they wait. So a flush that has written everything behind RP2 goes on
// with the closed pieces, by number, each the same way as the ring's bytes
// (runs of a date, pieces of a write), and removes a piece only once all of
// its lines reached their files. The receiver may have filled the ring again
// while the flush wrote it (its commits give room), and then spooled: when
// the folder holds pieces and the ring has bytes again after its write, those
// are older than the pieces and are written first. A piece whose write fails stays, and the
// next flush goes on where it stopped (also inside a line). While pieces
// wait, every tick and every notification flushes, at most kSpoolPieces of
// them a flush (the close's last flush takes all of them). A piece's lines
// are handed to the piece listener once, before they are written (the
// statistics and the view count and show them as the ring's).
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/ring/mmfifo.h"
#include "common/spool/spool_files.h"
#include "server/logfiles/flush_journal.h"
#include "server/logfiles/log_sink.h"
#include "server/settings/debug_trace.h"
#include "server/settings/server_settings.h"

namespace server {

// "log-%4.4d-%2.2d-%2.2d.log" of the date of `t`.
std::string MakeLogFileName(const LocalTime& t);

// The date of the time stamp that begins `line`: at least four digits of
// year, '-', at least two digits of month (1 to 12), '-', at least two digits
// of day (1 to 31), then a space; every field at most 65535. The time fields
// of the result are 0. nullopt for anything else, so no file name is ever
// built from other text.
std::optional<LocalTime> LineDate(std::string_view line);

// When other users may put names into `folder` (see
// platform::FolderWritableByOthers; a sticky folder too: they can take the
// names of the days to come), the text that says so, for stderr and the main
// window; else, and when the folder cannot be looked at (it is made
// at the first write, private), empty.
std::string LogFolderProblem(const std::string& folder);

// Whether the log files can be written, as the last write found it.
struct LogWriteStatus {
  bool failing = false;   // the last write failed; the lines wait in the ring
  std::string folder;     // LogSaveFolder of the failed write
  int error = 0;          // its error number (errno)
  std::string errorText;  // the system's text of `error`, one line; for a
                          // symbolic link at the file's name, "<file> is a
                          // symbolic link; not written"
  bool refused = false;   // the name held something other than a regular file
                          // of this user, which was left alone (LogSink::Steps)
};

// What the close's last flush achieved.
struct [[nodiscard]] FinalFlushResult {
  bool allWritten = true;       // nothing is left behind RP2
  std::size_t bytesLeft = 0;    // what is left in the ring behind RP2
  bool unfinishedLine = false;  // the writes went well, but the end of the ring
                                // is a line without its end (the receiver
                                // stopped in the middle of it)
  // When a write failed (also when it failed on an empty day file with
  // nothing pending): its folder and error; else empty and 0.
  std::string folder;
  int error = 0;
  std::string errorText;
};

// A test's way to end the server at one step of a flush, as a kill there
// would: after the piece's journal record is written (Journalled), after the
// first half of its bytes are (HalfWritten, cut inside a line), after the
// piece is written (Written) or the flush's last piece is (AllWritten), both
// before the commit, and after the commit (Committed).
enum class FlushStep : std::uint8_t { None, Journalled, HalfWritten, Written, AllWritten, Committed };
struct FlushKill {
  FlushStep step = FlushStep::None;
  int piece = 1;  // at the piece of this number, counted from 1 since the start (not for AllWritten)
};

// The environment variable that names the step, read once at the start:
// "journalled", "half-written", "written", "all-written" or "committed",
// optionally followed by ":" and the piece's number.
inline constexpr char kFlushKillVariable[] = "VELTRAD_KILL_IN_FLUSH";
// The exit status of a server ended at such a step.
inline constexpr int kFlushKillExit = 99;
// The step `text` names; None for nullptr and anything else.
FlushKill FlushKillFromText(const char* text);

class LogFiles {
 public:
  // What waits behind RP2 when a flush starts at once (a tenth of the ring:
  // at 400,000 lines of 200 bytes a second, 13 ms of traffic), and the most
  // one write takes.
  static constexpr std::int32_t kEarlyFlush = 1 << 20;
  static constexpr std::size_t kFlushPiece = std::size_t{1} << 20;

  // Reads LogSaveFolder from `settings` at each use, so a folder changed in
  // the Setup dialog counts from the next write. Appends through `sink`, which
  // must outlive this object (the server's own FileLogSink when none is
  // given).
  LogFiles(const ServerSettings& settings, DebugTrace& trace, Clock clock, LogSink* sink = nullptr);

  // The ring to drain; until then (or when it could not be mapped) a flush
  // writes an empty text.
  void AttachRing(TMMFIFO* ring) { ring_ = ring; }

  // Journals every piece from now on in the file at `path` (see "Journal"
  // above); without it nothing is journalled.
  void UseJournal(std::string path) { journal_.emplace(std::move(path)); }
  // After the takeover of a ring that an earlier server left, before the
  // first flush: moves RP2 past what the journal's files hold already, and
  // removes the journal. Nothing without a journal or a ring.
  void RecoverFromJournal();
  // A ring that is new or was reset: a journal left from an earlier ring
  // speaks of positions that are gone, and is removed.
  void DiscardJournal();
  // The seam of the tests (FlushKill); None by default.
  void SetFlushKill(FlushKill kill) { kill_ = kill; }
  // Pieces written by one flush at most, while more wait.
  static constexpr std::size_t kSpoolPieces = 16;
  // The overflow spool's folder; empty (the default): none.
  void AttachSpool(std::string folder) { spoolFolder_ = std::move(folder); }
  const std::string& SpoolFolder() const { return spoolFolder_; }
  // Closed pieces waited in the spool at the last look (each flush, each tick).
  bool SpoolWaiting() const { return spoolWaiting_; }
  // Called with the whole lines of each piece once, before they are written.
  void SetPieceListener(std::function<void(std::string_view lines)> listener) { pieceListener_ = std::move(listener); }

  // LogFileName from the clock; the main window's creation calls it.
  void Start();
  const std::string& LogFileName() const { return logFileName_; }

  // Appends `text` to LogSaveFolder + "/" + LogFileName, opening and closing
  // the file; an empty text still creates a missing file. Returns the number
  // of bytes that reached the file. Updates WriteStatus and reports on stderr
  // as a flush does.
  std::size_t WriteLog(std::string_view text);

  // The log duties of one 200 ms tick: the day test, the minute flush, the
  // early flush.
  void Tick();

  // Flushes at once when kEarlyFlush bytes or more wait behind RP2. After a
  // failed write only the timer retries: notifications come as often as lines
  // arrive, and retrying at each would open the file hundreds of times a
  // second while the disk stays full.
  enum class Trigger { Tick, Notification };
  void FlushIfBacklogged(Trigger trigger);

  // The last flush when the server closes: the same flush as the minute's,
  // without a day test. It writes nothing on stderr; the result says what is
  // left and why, and WriteStatus follows it as after any write.
  FinalFlushResult FinalFlush();

  // The state of the last write, and a function called on the main thread
  // each time it changes (a write fails after working, works after failing,
  // or fails with another folder or error). The listener must not throw.
  // Called when a drain of the ring met impossible positions (the ring was
  // then taken as empty). Must not throw.
  void SetRingFaultListener(std::function<void(FifoFault)> listener) { ringFaultListener_ = std::move(listener); }

  // Called by every flush after it has taken the bytes behind RP2 and
  // before it moves RP2 past any of them: a reader of the ring that must see
  // each line before the log drain frees it walks then. Must not throw.
  void SetPeekListener(std::function<void()> listener) { peekListener_ = std::move(listener); }

  const LogWriteStatus& WriteStatus() const { return status_; }
  // Bytes in the ring that wait to be written (0 without a ring).
  std::size_t PendingBytes() const;
  void SetWriteStatusListener(std::function<void(const LogWriteStatus&)> listener) {
    statusListener_ = std::move(listener);
  }

 private:
  enum class Report { OnStderr, Silently };
  struct FlushOutcome {
    std::size_t bytesLeft = 0;  // of what the flush saw, not written
    bool failed = false;        // a write failed
  };

  // Where the bytes of a flush come from, as the journal names them: the
  // source's label, and the position of the byte `offset` bytes after the
  // first one given.
  struct Source {
    std::string_view label;  // kRingJournalSource, kSpoolJournalSource
    std::function<JournalPosition(std::size_t offset)> at;
  };

  FlushOutcome Flush(Report report, std::size_t maxPieces = kSpoolPieces);
  // The whole lines behind RP2, up to the WP its peek reads.
  FlushOutcome FlushRing(Report report);
  // Writes the whole lines of `bytes` into their days' files; `commit` is
  // given the count of each piece that reached a file. `emptyCreates`: with
  // no whole line, the current day's file is made all the same.
  FlushOutcome WriteLines(const FifoLogBytes& bytes, Report report, const Source& source,
                          const std::function<void(std::size_t)>& commit, bool emptyCreates);
  // The closed `pieces` of the spool (as listed), after the ring has been written.
  FlushOutcome FlushPieces(const std::vector<spool::PieceFile>& pieces, Report report, std::size_t maxPieces);
  // Whether the tick is to list the spool folder: pieces waited at the last
  // look, or the folder changed (a piece renamed in or removed) since then,
  // or lately. A spool that was never used costs a tick one stat.
  bool SpoolMayHaveChanged();
  // Whether the tick at `now` is the one of the regular flush (the rhythm
  // above, by LogFlushSeconds); keeps what the next tick compares with.
  bool FlushIsDue(const LocalTime& now);
  // Looks at the spool folder; false when it cannot be listed (then no piece waits).
  bool ListSpool(std::vector<spool::PieceFile>& pieces);
  // A spool that cannot be listed, read or cleaned up: said once per error.
  void NoteSpoolProblem(const platform::Error& err);
  // Appends `first` and then `second` to `name` in LogSaveFolder; traces;
  // keeps the status.
  std::size_t Write(const std::string& name, std::string_view first, std::string_view second, Report report);
  // `path`: the file written, named in the text of a symbolic link found there.
  void NoteWrite(bool failed, int error, bool refused, Report report, const std::string& path);
  // Records the piece of `length` bytes from `at` in `source` that goes to
  // `path`; false when nothing was recorded (no journal, or the record failed).
  bool JournalPiece(const Source& source, std::size_t at, const std::string& path, std::size_t length);
  // Of the record's piece (`bytes`, `total` of them), the bytes its files hold
  // already, as one count from the piece's start; a line they hold in part
  // goes on in its file at the next write (unfinished_). A file that does not
  // hold what the record says ends the count and is said.
  std::size_t HeldAlready(const JournalRecord& record, const FifoLogBytes& bytes, std::uint64_t total);
  // After a kill in the middle of a spool piece's writing: what the record's
  // files hold of it already is not written again (partPiece_, partDone_).
  void RecoverSpoolPiece(const JournalRecord& record);
  void ClearJournal();
  // Ends the process when the seam names `step` at the current piece.
  void KillAt(FlushStep step) const;
  // The date of `path` when it is a day file of the log folder, as the
  // flush names them.
  // The date of a day file's full path in the log folder, or in a sender's
  // folder there (then `host` is that folder's name, else empty).
  std::optional<LocalTime> DayOfPath(const std::string& path, std::string& host) const;

  const ServerSettings& settings_;
  DebugTrace& trace_;
  const Clock clock_;
  FileLogSink fileSink_;
  LogSink& sink_;
  void NoteRingFault(FifoFault fault) {
    if (fault != FifoFault::None && ringFaultListener_) ringFaultListener_(fault);
  }

  TMMFIFO* ring_ = nullptr;

  std::string logFileName_;
  LocalTime fileDate_{};
  bool isLateInMinute_ = false;
  bool wasLateInMinute_ = false;
  // With LogFlushSeconds other than 60: the period of the day of the last
  // tick; none before the first.
  std::optional<int> flushPeriod_;

  // A short write left RP2 inside a line: its rest belongs to the file of
  // `unfinishedDate_`. `unfinishedAfterCr_`: the written part ended with the
  // line's CR, so the LF that ends it comes first at the next flush.
  bool unfinished_ = false;
  LocalTime unfinishedDate_{};
  std::string unfinishedHost_;  // and of this sender's folder (LogFilePerHost)
  bool unfinishedAfterCr_ = false;

  std::optional<FlushJournal> journal_;
  bool journalFailing_ = false;  // the last record could not be written (said once on stderr)
  FlushKill kill_;
  int pieces_ = 0;  // pieces begun since the start, for the seam

  LogWriteStatus status_;
  std::function<void(const LogWriteStatus&)> statusListener_;
  std::function<void(FifoFault)> ringFaultListener_;
  std::function<void()> peekListener_;
  std::function<void(std::string_view)> pieceListener_;

  std::string spoolFolder_;
  bool spoolWaiting_ = false;
  timespec spoolChangedAt_{};      // the folder's modification time at the tick's last look
  bool spoolToldFailing_ = false;  // the failure's words named the spool
  int spoolReadError_ = 0;         // a piece that could not be read or removed, said once
  std::uint64_t pieceShown_ = 0;   // the last piece handed to the listener
  std::uint64_t piecesDone_ = 0;   // every piece up to this number is written
  std::uint64_t partPiece_ = 0;    // a piece written in part, and how far
  std::size_t partDone_ = 0;
};

}  // namespace server
