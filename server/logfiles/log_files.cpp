#include "server/logfiles/log_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/error_text.h"
#include "common/syslog/log_line.h"
#include "platform/append_file.h"
#include "platform/decimal_text.h"
#include "platform/error.h"
#include "platform/report.h"
#include "platform/whole_file.h"

namespace server {

namespace {

// A record's positions as the trace names them.
std::string SourceText(const JournalRecord& record) {
  if (record.source == kRingJournalSource) {
    return "RP2 " + std::to_string(record.start.offset) + " to " + std::to_string(record.end.offset);
  }
  return record.source + " piece " + std::to_string(record.start.piece) + " from " +
         std::to_string(record.start.offset) + " to " + std::to_string(record.end.offset);
}

bool SameDate(const LocalTime& a, const LocalTime& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day;
}

// Reads the decimal field at `at`: at least `minDigits` digits, at most five,
// with a value that fits 16 bits.
bool ReadField(std::string_view text, std::size_t& at, std::size_t minDigits, std::uint16_t& value) {
  unsigned number = 0;
  std::size_t digits = 0;
  while (at + digits < text.size() && digits <= 5 && text[at + digits] >= '0' && text[at + digits] <= '9') {
    number = number * 10 + static_cast<unsigned>(text[at + digits] - '0');
    ++digits;
  }
  if (digits < minDigits || digits > 5 || number > 0xFFFF) return false;
  value = static_cast<std::uint16_t>(number);
  at += digits;
  return true;
}

bool ReadChar(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// The bytes a flush sees, read in place in the ring: up to the end of Data
// and, when they cross it, on from its start; to the code below one text.
class RingText {
 public:
  explicit RingText(const FifoLogBytes& bytes) : first_(bytes.first), second_(bytes.second) {}

  std::size_t size() const { return first_.size() + second_.size(); }
  char operator[](std::size_t i) const { return i < first_.size() ? first_[i] : second_[i - first_.size()]; }

  // The first `c` in [from, to), or npos.
  std::size_t Find(char c, std::size_t from, std::size_t to) const {
    if (from < first_.size()) {
      const std::size_t end = std::min(to, first_.size());
      if (const void* hit = std::memchr(first_.data() + from, c, end - from)) {
        return static_cast<std::size_t>(static_cast<const char*>(hit) - first_.data());
      }
      from = end;
    }
    if (from >= to) return std::string_view::npos;
    const std::size_t at = from - first_.size();
    const void* hit = std::memchr(second_.data() + at, c, to - from);
    return hit == nullptr ? std::string_view::npos
                          : first_.size() + static_cast<std::size_t>(static_cast<const char*>(hit) - second_.data());
  }

  // The last `c` in [from, to), or npos.
  std::size_t FindLast(char c, std::size_t from, std::size_t to) const {
    for (std::size_t i = to; i > from; --i) {
      if ((*this)[i - 1] == c) return i - 1;
    }
    return std::string_view::npos;
  }

  // The bytes [from, to), as the two pieces of memory they lie in.
  std::pair<std::string_view, std::string_view> Slice(std::size_t from, std::size_t to) const {
    const std::size_t split = first_.size();
    if (to <= split) return {first_.substr(from, to - from), {}};
    if (from >= split) return {second_.substr(from - split, to - from), {}};
    return {first_.substr(from), second_.substr(0, to - split)};
  }

  // Up to `max` bytes from `from`, not beyond `to`, copied into `buffer`: the
  // beginning of a line, which may cross the end of the ring.
  std::string_view Head(std::size_t from, std::size_t to, char* buffer, std::size_t max) const {
    const std::size_t size = std::min(max, to - from);
    const auto [first, second] = Slice(from, from + size);
    if (second.empty()) return first;  // in one piece: no copy
    first.copy(buffer, first.size());
    second.copy(buffer + first.size(), second.size());
    return {buffer, size};
  }

 private:
  std::string_view first_;
  std::string_view second_;
};

// In the bytes a flush sees, a line ends after every CR LF. The byte before
// the first one was taken earlier: it is the CR of a CR LF that a short write
// cut in two when `afterCr` is set.
bool IsLineEnd(const RingText& data, std::size_t at, bool afterCr) {
  if (at == 0 || data[at - 1] != '\n') return false;
  return at >= 2 ? data[at - 2] == '\r' : afterCr;
}

// The end of the line that begins at `from`: after its CR LF, or the end of
// the data for bytes without one.
std::size_t LineEndAfter(const RingText& data, std::size_t from, bool afterCr) {
  if (from == 0 && IsLineEnd(data, 1, afterCr)) return 1;
  for (std::size_t at = from + 1; at < data.size(); ++at) {
    at = data.Find('\n', at, data.size());
    if (at == std::string_view::npos) break;
    if (data[at - 1] == '\r') return at + 1;
  }
  return data.size();
}

// The end of the last whole line in [from, to), `from` when there is none.
std::size_t LastLineEnd(const RingText& data, std::size_t from, std::size_t to, bool afterCr) {
  for (std::size_t at = to; at > from;) {
    at = data.FindLast('\n', from, at);
    if (at == std::string_view::npos) break;
    if (IsLineEnd(data, at + 1, afterCr)) return at + 1;
  }
  return from;
}

// The end of the last whole line, 0 when there is none.
std::size_t WholeLinesEnd(const RingText& data, bool afterCr) {
  std::size_t end = LastLineEnd(data, 0, data.size(), afterCr);
  // The receiver stores lines, so an unfinished one is never longer than a
  // line can be. Bytes without a line end beyond that are no line to wait
  // for: taken as they are, so that they cannot stop the ring for good.
  if (data.size() - end > LogLineBuilder::kLineMax) end = data.size();
  return end;
}

// The date of the line that begins at `from` (see LineDate).
// Why the sender's folder `folder` is not written into: ELOOP for a link,
// ENOTDIR for anything but a folder, EPERM for another user's; 0 when it is
// this user's folder or missing.
int HostFolderRefusal(const std::string& folder) {
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return st.st_uid == geteuid() ? 0 : EPERM;
}

std::optional<LocalTime> DateOfLine(const RingText& data, std::size_t from, std::size_t to) {
  char head[32];  // more than the longest date LineDate reads, with its space
  return LineDate(data.Head(from, to, head, sizeof head));
}

}  // namespace

std::string MakeLogFileName(const LocalTime& t) {
  char name[32];  // "log-" and three 16-bit fields of at most 5 digits, ".log"
  char* p = name;
  for (char c : std::string_view("log-")) *p++ = c;
  p = decimal::Put(p, t.Year, 4);
  *p++ = '-';
  p = decimal::Put(p, t.Month, 2);
  *p++ = '-';
  p = decimal::Put(p, t.Day, 2);
  for (char c : std::string_view(".log")) *p++ = c;
  return std::string(name, p);
}

std::string LogFolderProblem(const std::string& folder) {
  bool writable = false;
  unsigned mode = 0;
  if (!platform::FolderWritableByOthers(folder, writable, mode).ok() || !writable) return {};
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", mode);
  // The sticky bit (01000) keeps them from removing the files, not from
  // taking the names of the days to come.
  constexpr unsigned kSticky = 01000;
  const std::string what = (mode & kSticky) != 0
                               ? ", sticky bit): they can take the names of the coming days' log files"
                               : ", no sticky bit): they can remove or replace its log files";
  return "The log folder " + folder + " can be written by other users (mode " + octal + what +
         "; a log file that is not this user's own regular file is not written to.";
}

std::optional<LocalTime> LineDate(std::string_view line) {
  LocalTime date{};
  std::size_t at = 0;
  if (!ReadField(line, at, 4, date.Year) || !ReadChar(line, at, '-') || !ReadField(line, at, 2, date.Month) ||
      !ReadChar(line, at, '-') || !ReadField(line, at, 2, date.Day) || !ReadChar(line, at, ' ')) {
    return std::nullopt;
  }
  if (date.Month < 1 || date.Month > 12 || date.Day < 1 || date.Day > 31) return std::nullopt;
  return date;
}

LogFiles::LogFiles(const ServerSettings& settings, DebugTrace& trace, Clock clock, LogSink* sink)
    : settings_(settings),
      trace_(trace),
      clock_(std::move(clock)),
      fileSink_(&settings),
      sink_(sink != nullptr ? *sink : fileSink_) {}

void LogFiles::Start() {
  fileDate_ = clock_();
  logFileName_ = MakeLogFileName(fileDate_);
}

std::size_t LogFiles::WriteLog(std::string_view text) { return Write(logFileName_, text, {}, Report::OnStderr); }

std::size_t LogFiles::Write(const std::string& name, std::string_view first, std::string_view second, Report report) {
  // Nothing below throws: a flush must learn how much reached the file.
  LogSink::Steps steps;
  std::string path;
  try {
    path = settings_.LogSaveFolder + "/" + name;
    if (const std::size_t slash = name.find('/'); slash != std::string::npos) {
      // A sender's folder: written into only when it is a folder of this
      // user's (or missing, and then made), never through a link.
      if (const int refusal = HostFolderRefusal(settings_.LogSaveFolder + "/" + name.substr(0, slash))) {
        steps = {refusal, EBADF, EBADF, EBADF, 0};
        steps.refused = refusal == ELOOP || refusal == ENOTDIR || refusal == EPERM;
      }
    }
    if (steps.open == 0) steps = sink_.Append(path, first, second);
  } catch (const std::bad_alloc&) {
    steps = {ENOMEM, EBADF, EBADF, EBADF, 0};
  }
  const std::size_t written = steps.written;

  const bool failed = steps.open != 0 || written < first.size() + second.size();
  // A run of failed retries traces only its first failure.
  const bool traces = trace_.Traces(TraceStep::LogFileWrite) && !(failed && status_.failing);
  if (traces) {
    try {
      auto step = [](const char* call, int err) {
        return err == 0 ? std::string(call) + ": OK\r\n" : std::string(call) + ": Error " + GetErrorText(err);
      };
      trace_.DebugLog(step("CreateFile", steps.open));
      trace_.DebugLog(step("SetFilePointer", steps.seek));
      trace_.DebugLog(step("WriteFile", steps.write));
      trace_.DebugLog(steps.close == 0 ? std::string("CloseHandle: OK\r\n")
                                       : "CloseHandle: Error " + std::to_string(steps.close) + "\r\n");
    } catch (const std::bad_alloc&) {
      // A trace that cannot be built is lost; what reached the file stands.
    }
  }
  // The step that stopped the bytes; a write that ended short without an
  // error number is the disk's failure all the same.
  const int error = steps.open != 0 ? steps.open : steps.write != 0 ? steps.write : steps.seek != 0 ? steps.seek : EIO;
  NoteWrite(failed, failed ? error : 0, failed && steps.refused, report, path);
  return written;
}

void LogFiles::NoteWrite(bool failed, int error, bool refused, Report report, const std::string& path) {
  if (!failed && !status_.failing) return;
  try {
    LogWriteStatus now;
    if (failed) {
      // A link at the file's name is what another user planted: said as such,
      // not as the system's text of the refusal.
      const bool link = refused && error == ELOOP;
      now = {true, settings_.LogSaveFolder, error,
             link ? path + " is a symbolic link; not written" : platform::ErrorText(error), refused};
    }
    const bool changed = now.failing != status_.failing || now.folder != status_.folder || now.error != status_.error ||
                         now.refused != status_.refused;
    if (report == Report::OnStderr && now.failing != status_.failing) {
      if (now.failing) {
        const bool link = now.refused && now.error == ELOOP;
        // Where the lines wait: in the ring's memory, unless the ring was
        // full already and the receiver puts them into the spool.
        spoolToldFailing_ = spoolWaiting_;
        const std::string where = spoolWaiting_ ? "in the overflow spool " + spoolFolder_ : "in memory";
        platform::ReportFailure(
            "cannot write to log folder " + now.folder,
            now.errorText + (now.refused && !link ? " (the log file there is not this user's own regular "
                                                    "file and is left alone; the received lines wait " +
                                                        where + ")"
                                                  : " (the received lines wait " + where + ")"));
      } else {
        platform::ReportFailure("log folder " + settings_.LogSaveFolder, "writing works again");
      }
    }
    status_ = std::move(now);
    if (changed && statusListener_) statusListener_(status_);
  } catch (const std::bad_alloc&) {
    // The texts could not be built: the state still changes, so the next
    // write's traces and retries follow it.
    status_.failing = failed;
    status_.error = error;
    status_.refused = refused;
  }
}

LogFiles::FlushOutcome LogFiles::Flush(Report report, std::size_t maxPieces) {
  FlushOutcome ring = FlushRing(report);
  // The spool's lines are newer than the ring's: only after all of those.
  if (ring.bytesLeft != 0 || ring.failed || spoolFolder_.empty()) return ring;
  std::vector<spool::PieceFile> pieces;
  if (!ListSpool(pieces)) return {};
  if (pieces.empty()) return ring;
  // While the ring was written, its commits gave the receiver room: lines it
  // stored after the peek, before the ring was full again and it turned to
  // the spool, are older than these pieces. The receiver stores into the
  // spool as long as a closed piece is there, so once one is listed, what
  // the ring holds now is all of them.
  if (ring_ != nullptr && PendingLog(*ring_) != 0) {
    ring = FlushRing(report);
    if (ring.bytesLeft != 0 || ring.failed) return ring;
  }
  return FlushPieces(pieces, report, maxPieces);
}

LogFiles::FlushOutcome LogFiles::FlushRing(Report report) {
  FifoLogBytes bytes;
  if (ring_ != nullptr) {
    FifoFault fault = FifoFault::None;
    bytes = PeekFifoLog(*ring_, fault);
    NoteRingFault(fault);
    // After the peek: a reader behind RP2 reads a WP no older than the
    // peek's, so the commits below cannot pass a line it has not seen.
    if (peekListener_) peekListener_();
  }
  const std::int32_t rp2 = ring_ != nullptr ? LoadFifoPositions(*ring_).RP2 : 0;
  const Source fromRing{
      kRingJournalSource, [rp2](std::size_t offset) {
        return JournalPosition{0, static_cast<std::uint64_t>(NextFifoPosition(rp2, static_cast<std::int32_t>(offset)))};
      }};
  return WriteLines(
      bytes, report, fromRing,
      [this](std::size_t written) {
        if (ring_ == nullptr) return;
        FifoFault fault = FifoFault::None;
        CommitFifoLog(*ring_, static_cast<std::int32_t>(written), fault);
        NoteRingFault(fault);
      },
      true);
}

bool LogFiles::ListSpool(std::vector<spool::PieceFile>& pieces) {
  const platform::Error err = spool::ListPieces(spoolFolder_, pieces);
  // A folder not made yet holds no piece; another failure is said once.
  if (!err.ok() && err.code() != ENOENT) NoteSpoolProblem(err);
  spoolWaiting_ = err.ok() && !pieces.empty();
  return err.ok();
}

bool LogFiles::SpoolMayHaveChanged() {
  struct stat st {};
  if (stat(spoolFolder_.c_str(), &st) != 0) {
    spoolChangedAt_ = {};
    // No folder holds no piece; another failure is for the listing to say.
    return errno != ENOENT || spoolWaiting_;
  }
  const timespec changed = st.st_mtim;
  const bool moved = changed.tv_sec != spoolChangedAt_.tv_sec || changed.tv_nsec != spoolChangedAt_.tv_nsec;
  spoolChangedAt_ = changed;
  // A piece renamed in within the same tick of the file system's clock as the
  // last listing leaves the time as it was: a folder changed in the last
  // seconds is listed all the same.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return spoolWaiting_ || moved || now.tv_sec - changed.tv_sec < 2;
}

void LogFiles::NoteSpoolProblem(const platform::Error& err) {
  if (spoolReadError_ == err.code()) return;
  spoolReadError_ = err.code();
  platform::ReportFailure("the overflow spool " + spoolFolder_, err.Describe() + " (its lines wait there)");
}

LogFiles::FlushOutcome LogFiles::FlushPieces(const std::vector<spool::PieceFile>& pieces, Report report,
                                             std::size_t maxPieces) {
  std::size_t done = 0;
  for (const spool::PieceFile& piece : pieces) {
    if (done == maxPieces) break;
    if (piece.number <= piecesDone_) {
      // Written, but its removal failed before: it is not written twice.
      if (platform::Error err = spool::RemovePiece(spoolFolder_, piece.number); !err.ok()) {
        NoteSpoolProblem(err);
        return {piece.size, false};
      }
      continue;
    }
    std::string content;
    if (platform::Error err = spool::ReadPiece(spoolFolder_, piece.number, content); !err.ok()) {
      NoteSpoolProblem(err);
      return {piece.size, false};
    }
    // A closed piece holds whole lines; anything after its last one is not a line.
    const std::size_t whole = spool::WholeLinesLength(content);
    if (piece.number != pieceShown_) {
      pieceShown_ = piece.number;
      if (pieceListener_) pieceListener_(std::string_view(content).substr(0, whole));
    }
    const std::size_t from = piece.number == partPiece_ ? std::min(partDone_, whole) : 0;
    std::size_t written = 0;
    const Source fromPiece{kSpoolJournalSource, [&piece, from](std::size_t offset) {
                             return JournalPosition{piece.number, from + offset};
                           }};
    const FlushOutcome outcome = WriteLines(
        {std::string_view(content).substr(from, whole - from), {}}, report, fromPiece,
        [&written](std::size_t count) { written += count; }, false);
    if (outcome.failed || from + written < whole) {
      partPiece_ = piece.number;
      partDone_ = from + written;
      return {content.size() - partDone_, outcome.failed};
    }
    piecesDone_ = piece.number;
    partPiece_ = 0;
    partDone_ = 0;
    ++done;
    if (platform::Error err = spool::RemovePiece(spoolFolder_, piece.number); !err.ok()) {
      NoteSpoolProblem(err);
      return {0, false};
    }
    // Its record is done with: a kill from here on finds the piece gone.
    if (journal_) ClearJournal();
    spoolReadError_ = 0;
  }
  spoolWaiting_ = pieces.size() > done;
  return {};
}

LogFiles::FlushOutcome LogFiles::WriteLines(const FifoLogBytes& bytes, Report report, const Source& source,
                                            const std::function<void(std::size_t)>& commit, bool emptyCreates) {
  const RingText data(bytes);

  // Where the bytes begin: inside a line a short write cut (its rest goes on
  // in that line's file) or at the beginning of a line.
  const bool carried = unfinished_;
  const bool afterCr = unfinished_ && unfinishedAfterCr_;
  const std::size_t whole = WholeLinesEnd(data, afterCr);
  if (whole == 0) {
    if (!emptyCreates) return {data.size(), false};
    // Nothing whole to write: the empty append still creates the day's file.
    // Of an empty text nothing is to be committed; whether the file could be
    // made is what the status now says.
    (void)Write(logFileName_, {}, {}, report);
    return {data.size(), status_.failing};
  }

  std::string name;  // of a run whose date is not the current file's, or of a sender's folder
  // Appends data[from, to) to the file of `date` (in the folder of `host`,
  // when not empty), a piece at a time, and frees each piece in the ring as
  // soon as it reached the file. Returns the number of bytes that did not.
  auto writeRun = [&](const LocalTime& date, const std::string& host, std::size_t from, std::size_t to) {
    const bool current = host.empty() && SameDate(date, fileDate_);
    if (!current) name = host.empty() ? MakeLogFileName(date) : host + "/" + MakeLogFileName(date);
    for (std::size_t at = from; at < to;) {
      std::size_t end = to;
      if (end - at > kFlushPiece) {
        // A piece ends with a line, unless a line alone is longer.
        end = LastLineEnd(data, at, at + kFlushPiece, afterCr);
        if (end == at) end = at + kFlushPiece;
      }
      const std::string& file = current ? logFileName_ : name;
      ++pieces_;
      const bool journalled = JournalPiece(source, at, settings_.LogSaveFolder + "/" + file, end - at);
      KillAt(FlushStep::Journalled);
      if (kill_.step == FlushStep::HalfWritten && kill_.piece == pieces_) {
        // Half of the piece, ending inside a line: before its CR LF when
        // the half falls on a line's end.
        std::size_t half = at + (end - at) / 2;
        if (half > at && IsLineEnd(data, half, afterCr)) --half;
        const auto [first, second] = data.Slice(at, half);
        (void)Write(file, first, second, report);
        KillAt(FlushStep::HalfWritten);
      }
      const auto [first, second] = data.Slice(at, end);
      const std::size_t written = Write(file, first, second, report);
      KillAt(FlushStep::Written);
      if (to == whole && end == to) KillAt(FlushStep::AllWritten);
      if (written > 0) {
        // Read before the commit: from then on the writer may reuse the places.
        const std::size_t after = at + written;
        unfinished_ = !IsLineEnd(data, after, afterCr);
        unfinishedDate_ = date;
        unfinishedHost_ = host;
        unfinishedAfterCr_ = data[after - 1] == '\r';
      }
      commit(written);
      // A piece of the spool keeps its record until the piece is removed:
      // the next record, or the removal, replaces it (FlushPieces).
      if (journalled && source.label == kRingJournalSource) ClearJournal();
      KillAt(FlushStep::Committed);
      if (written < end - at) return to - (at + written);
      at = end;
    }
    return std::size_t{0};
  };

  // With a file per sender, runs end where the sender changes too.
  const bool perHost = settings_.LogFilePerHost == 1;
  LocalTime runDate = carried ? unfinishedDate_ : fileDate_;
  std::string runHost = carried ? unfinishedHost_ : std::string();
  std::size_t runStart = 0;
  for (std::size_t line = 0; line < whole; line = LineEndAfter(data, line, afterCr)) {
    if (line == 0 && carried) continue;  // the rest of the unfinished line
    const std::optional<LocalTime> date = DateOfLine(data, line, whole);
    if (!date) continue;
    std::string host;
    if (perHost) {
      char head[kTimeStampMax + IpAddress::kTextMax + 2];
      host = HostFolderOfLine(data.Head(line, whole, head, sizeof head));
    }
    if (SameDate(*date, runDate) && host == runHost) continue;
    if (line > runStart) {
      if (const std::size_t unwritten = writeRun(runDate, runHost, runStart, line); unwritten != 0) {
        return {data.size() - line + unwritten, true};
      }
    }
    runStart = line;
    runDate = *date;
    runHost = std::move(host);
  }
  const std::size_t unwritten = writeRun(runDate, runHost, runStart, whole);
  return {data.size() - whole + unwritten, unwritten != 0};
}

FinalFlushResult LogFiles::FinalFlush() {
  const FlushOutcome outcome = Flush(Report::Silently, SIZE_MAX);
  FinalFlushResult result;
  result.allWritten = outcome.bytesLeft == 0;
  result.bytesLeft = outcome.bytesLeft;
  if (outcome.failed) {
    result.folder = status_.folder;
    result.error = status_.error;
    result.errorText = status_.errorText;
  } else {
    result.unfinishedLine = outcome.bytesLeft != 0;
  }
  return result;
}

std::size_t LogFiles::PendingBytes() const {
  return ring_ != nullptr ? static_cast<std::size_t>(PendingLog(*ring_)) : 0;
}

void LogFiles::FlushIfBacklogged(Trigger trigger) {
  if (trigger == Trigger::Notification && status_.failing) return;
  // Pieces in the spool mean a full ring and a receiver that writes to disk:
  // no minute is waited for.
  if ((ring_ != nullptr && PendingLog(*ring_) >= kEarlyFlush) || spoolWaiting_) (void)Flush(Report::OnStderr);
}

bool LogFiles::FlushIsDue(const LocalTime& now) {
  const int seconds = settings_.LogFlushSeconds;
  if (seconds == 60) {
    flushPeriod_.reset();
    wasLateInMinute_ = isLateInMinute_;
    isLateInMinute_ = now.Second > 30;
    return !isLateInMinute_ && wasLateInMinute_;
  }
  const int period = (now.Hour * 3600 + now.Minute * 60 + now.Second) / std::max(seconds, 1);
  const bool due = flushPeriod_.has_value() && *flushPeriod_ != period;
  flushPeriod_ = period;
  return due;
}

void LogFiles::Tick() {
  const LocalTime now = clock_();
  if (!SameDate(now, fileDate_)) {
    fileDate_ = now;
    logFileName_ = MakeLogFileName(now);
  }

  if (FlushIsDue(now)) {
    if (trace_.Traces(TraceStep::MinuteFlush) && ring_ != nullptr) {
      const FifoPositions p = LoadFifoPositions(*ring_);
      try {
        trace_.DebugLog("Timer WP: " + std::to_string(p.WP) + ", RP1: " + std::to_string(p.RP1) +
                        ", RP2: " + std::to_string(p.RP2) + "\r\n");
      } catch (const std::bad_alloc&) {
        // The trace is lost; the flush still runs.
      }
    }
    (void)Flush(Report::OnStderr);
  }
  if (!spoolFolder_.empty() && SpoolMayHaveChanged()) {
    std::vector<spool::PieceFile> pieces;
    (void)ListSpool(pieces);
    if (spoolWaiting_ && status_.failing && !spoolToldFailing_) {
      // The failure's first words said the lines wait in memory; the ring has
      // filled since, and they are on disk.
      spoolToldFailing_ = true;
      platform::ReportFailure(
          "cannot write to log folder " + status_.folder,
          "the received lines wait in the overflow spool " + spoolFolder_ + " now (the receive ring is full)");
    }
  }
  FlushIfBacklogged(Trigger::Tick);
}

FlushKill FlushKillFromText(const char* text) {
  if (text == nullptr) return {};
  const std::string_view value(text);
  const std::string_view word = value.substr(0, value.find(':'));
  FlushKill kill;
  if (word == "journalled") {
    kill.step = FlushStep::Journalled;
  } else if (word == "half-written") {
    kill.step = FlushStep::HalfWritten;
  } else if (word == "written") {
    kill.step = FlushStep::Written;
  } else if (word == "all-written") {
    kill.step = FlushStep::AllWritten;
  } else if (word == "committed") {
    kill.step = FlushStep::Committed;
  } else {
    return {};
  }
  if (word.size() < value.size()) {
    const std::string_view number = value.substr(word.size() + 1);
    int piece = 0;
    for (const char c : number) {
      if (c < '0' || c > '9' || piece > 100000) return {};
      piece = piece * 10 + (c - '0');
    }
    if (number.empty() || piece < 1) return {};
    kill.piece = piece;
  }
  return kill;
}

void LogFiles::KillAt(FlushStep step) const {
  if (kill_.step != step || (step != FlushStep::AllWritten && kill_.piece != pieces_)) return;
  // As a kill would end it: no destructor, no final flush, nothing cleaned up.
  std::_Exit(kFlushKillExit);
}

bool LogFiles::JournalPiece(const Source& source, std::size_t at, const std::string& path, std::size_t length) {
  if (!journal_) return false;
  // Nothing below throws; a record that cannot be made leaves the piece
  // unjournalled, as it was before there was a journal.
  try {
    JournalRecord record{std::string(source.label),
                         source.at(at),
                         source.at(at + length),
                         {JournalFile{.path = path, .length = length}}};
    platform::Error err = DescribeJournalFile(record.files[0]);
    // A file the write would refuse gets nothing; so there is nothing to
    // journal (and any record left from before was removed at its commit).
    if (!err.ok()) return false;
    err = journal_->Record(record);
    if (trace_.Traces(TraceStep::LogFileWrite) && !(journalFailing_ && !err.ok())) {
      trace_.DebugLog("Journal: " + path + " from " + std::to_string(record.files[0].sizeBefore) + ", " +
                      std::to_string(length) + " bytes, " + SourceText(record) +
                      (err.ok() ? ": OK\r\n" : ": Error " + err.Describe() + "\r\n"));
    }
    if (!err.ok() && !journalFailing_) {
      platform::ReportError("cannot write the flush journal; a crash now may write lines twice", err);
    }
    journalFailing_ = !err.ok();
    return err.ok();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void LogFiles::ClearJournal() {
  if (platform::Error err = journal_->Clear(); !err.ok()) {
    // A record left behind is harmless: RP2 has moved past its start, or
    // its file got nothing of the piece; the next piece's record replaces it.
    if (trace_.Traces(TraceStep::LogFileWrite)) trace_.DebugLog("Journal done: Error " + err.Describe() + "\r\n");
  }
}

void LogFiles::DiscardJournal() {
  if (!journal_) return;
  bool exists = false;
  if (platform::NameExists(journal_->Path(), exists).ok() && !exists) return;
  // A spool piece's record does not speak of the ring: its piece is still there.
  JournalRecord record;
  platform::Error err;
  if (journal_->Load(record, err) == FlushJournal::State::Read && record.source == kSpoolJournalSource) {
    RecoverSpoolPiece(record);
    return;
  }
  if (trace_.Traces(TraceStep::Start)) trace_.DebugLog("Journal of an earlier ring removed\r\n");
  ClearJournal();
}

std::optional<LocalTime> LogFiles::DayOfPath(const std::string& path, std::string& host) const {
  const std::string folder = settings_.LogSaveFolder + "/";
  host.clear();
  if (!path.starts_with(folder)) return std::nullopt;
  std::string name = path.substr(folder.size());
  if (const std::size_t slash = name.find('/'); slash != std::string::npos) {
    host = name.substr(0, slash);
    name.erase(0, slash + 1);
    if (!IsHostFolderName(host)) return std::nullopt;
  }
  // "log-" date ".log", read as a line's stamp is
  if (!name.starts_with("log-") || !name.ends_with(".log")) return std::nullopt;
  const std::optional<LocalTime> date = LineDate(name.substr(4, name.size() - 8) + " ");
  if (!date || MakeLogFileName(*date) != name) return std::nullopt;
  return date;
}

void LogFiles::RecoverFromJournal() {
  if (!journal_ || ring_ == nullptr) return;
  const bool traces = trace_.Traces(TraceStep::Start);
  JournalRecord record;
  platform::Error err;
  const FlushJournal::State state = journal_->Load(record, err);
  if (state == FlushJournal::State::Missing) return;
  if (state == FlushJournal::State::Read && record.source == kSpoolJournalSource) {
    RecoverSpoolPiece(record);
    return;
  }

  FifoFault fault = FifoFault::None;
  const FifoLogBytes bytes = PeekFifoLog(*ring_, fault);
  NoteRingFault(fault);
  if (peekListener_) peekListener_();
  const RingText data(bytes);
  const std::int32_t rp2 = LoadFifoPositions(*ring_).RP2;

  std::uint64_t total = 0;
  for (const JournalFile& file : record.files) total += file.length;
  const bool ringRecord =
      state == FlushJournal::State::Read && record.source == kRingJournalSource && record.start.piece == 0 &&
      record.end.piece == 0 && record.start.offset < static_cast<std::uint64_t>(FIFO_SIZE) &&
      record.end.offset < static_cast<std::uint64_t>(FIFO_SIZE) && total > 0 &&
      total == static_cast<std::uint64_t>(NextFifoPosition(static_cast<std::int32_t>(record.end.offset),
                                                           FIFO_SIZE - static_cast<std::int32_t>(record.start.offset)));
  if (!ringRecord) {
    platform::ReportText("the flush journal " + journal_->Path() + " is not a record of this ring" +
                         (err.ok() ? std::string() : " (" + err.Describe() + ")") +
                         "; ignored: the waiting lines are written to the log files as they are");
    ClearJournal();
    return;
  }
  if (record.start.offset != static_cast<std::uint64_t>(rp2) || total > data.size()) {
    // The piece was committed (RP2 moved on) before the end: nothing to skip.
    if (traces) trace_.DebugLog("Journal: RP2 " + std::to_string(rp2) + " is past the piece; nothing to skip\r\n");
    ClearJournal();
    return;
  }

  const std::size_t skip = HeldAlready(record, bytes, total);
  if (skip > 0) {
    CommitFifoLog(*ring_, static_cast<std::int32_t>(skip), fault);
    NoteRingFault(fault);
    platform::ReportText(std::to_string(skip) +
                         " bytes of lines that the log files held already before veltrad last ended are not "
                         "written again");
  }
  ClearJournal();
}

std::size_t LogFiles::HeldAlready(const JournalRecord& record, const FifoLogBytes& bytes, std::uint64_t total) {
  const bool traces = trace_.Traces(TraceStep::Start);
  const RingText data(bytes);
  std::size_t skip = 0;
  std::size_t at = 0;
  std::optional<LocalTime> date;
  std::string dateHost;
  for (const JournalFile& file : record.files) {
    const auto [first, second] = data.Slice(at, at + file.length);
    std::string host;
    const std::optional<LocalTime> day = DayOfPath(file.path, host);
    JournalFileHolds holds;
    if (day) {
      holds = CompareJournalFile(file, first, second);
    } else {
      holds.why = "is not a day file of the log folder " + settings_.LogSaveFolder;
    }
    if (traces) {
      trace_.DebugLog("Journal: " + file.path +
                      (holds.matches
                           ? " holds " + std::to_string(holds.held) + " of " + std::to_string(file.length) + " bytes"
                           : " " + holds.why) +
                      "\r\n");
    }
    if (!holds.matches) {
      platform::ReportText("the log file " + file.path + " " + holds.why + " since veltrad last wrote to it; " +
                           std::to_string(total - at) + " bytes of lines are written again");
      break;
    }
    skip += holds.held;
    if (holds.held > 0) {
      date = day;
      dateHost = host;
    }
    if (holds.held < file.length) break;
    at += file.length;
  }
  if (skip > 0) {
    // As after a short write: a line cut in the middle goes on in its file.
    unfinished_ = !IsLineEnd(data, skip, false);
    unfinishedDate_ = *date;
    unfinishedHost_ = dateHost;
    unfinishedAfterCr_ = data[skip - 1] == '\r';
  }
  return skip;
}

void LogFiles::RecoverSpoolPiece(const JournalRecord& record) {
  const bool traces = trace_.Traces(TraceStep::Start);
  std::string content;
  const bool read = !spoolFolder_.empty() && record.start.piece != 0 && record.end.piece == record.start.piece &&
                    spool::ReadPiece(spoolFolder_, record.start.piece, content).ok();
  if (!read) {
    // The piece was removed once it was written whole (or its folder is no
    // longer this server's): nothing of it is left to skip.
    if (traces) trace_.DebugLog("Journal: " + SourceText(record) + " is gone; nothing to skip\r\n");
    ClearJournal();
    return;
  }
  const std::size_t whole = spool::WholeLinesLength(content);
  std::uint64_t total = 0;
  for (const JournalFile& file : record.files) total += file.length;
  if (record.start.offset >= record.end.offset || record.end.offset > whole ||
      total != record.end.offset - record.start.offset) {
    platform::ReportText("the flush journal " + journal_->Path() + " is not a record of the spool's piece " +
                         std::to_string(record.start.piece) +
                         "; ignored: its lines are written to the log files as they are");
    ClearJournal();
    return;
  }
  // What came before the record's start was written before it was made.
  const std::string_view piece = std::string_view(content).substr(record.start.offset, total);
  const std::size_t skip = HeldAlready(record, FifoLogBytes{piece, {}}, total);
  partPiece_ = record.start.piece;
  partDone_ = record.start.offset + skip;
  if (skip > 0) {
    platform::ReportText(std::to_string(skip) +
                         " bytes of the overflow spool's lines that the log files held already before veltrad last "
                         "ended are not written again");
  }
  ClearJournal();
}

}  // namespace server
