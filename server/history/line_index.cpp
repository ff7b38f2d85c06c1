#include "server/history/line_index.h"

#include <cstring>
#include <span>
#include <utility>

#include <unistd.h>

#include "platform/append_file.h"
#include "platform/mapped_file.h"

namespace server::history {

namespace {

// Read a block at a time: large enough that a read costs little per byte,
// small enough that the first lines are there at once.
constexpr std::size_t kReadBlock = 1 << 20;

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Whether any of the eight bytes of `w` is below 0x20, 0x7F or above: a line
// end or a byte that is not text. Printable ASCII, most of a stored line,
// passes eight bytes at a time.
bool AnyNotPrintable(std::uint64_t w) {
  const std::uint64_t below = (w - kOnes * 0x20) & ~w;
  const std::uint64_t x7f = w ^ (kOnes * 0x7F);
  const std::uint64_t del = (x7f - kOnes) & ~x7f;
  return ((below | del | w) & kHighs) != 0;
}

bool IsNonText(unsigned char c) { return (c < 0x20 && c != '\r' && c != '\n') || c >= 0x7F; }

}  // namespace

std::uint64_t LineSpan::TextSize(const char* data) const {
  std::uint64_t n = size;
  if (complete && n > 0) {
    --n;  // "\n"
    if (n > 0 && data[offset + n - 1] == '\r') --n;
  }
  return n;
}

void ScanBlock(std::string_view bytes, std::uint64_t offset, std::vector<std::uint64_t>& ends, ScanCounts& counts) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (!AnyNotPrintable(w)) {
        i += 8;
        continue;
      }
      if (w == 0) {  // a run of NULs: a hole read, or a file's zeroed tail
        counts.nonTextOpen += 8;
        i += 8;
        continue;
      }
    }
    const std::size_t stop = std::min(n, i + 8);
    for (; i < stop; ++i) {
      const unsigned char c = p[i];
      if (c == '\n') {
        ends.push_back(offset + i + 1);
        counts.nonText += counts.nonTextOpen;
        counts.nonTextOpen = 0;
      } else if (IsNonText(c)) {
        ++counts.nonTextOpen;
      }
    }
  }
}

LineIndex::LineIndex(DayFile file) : file_(std::move(file)) { Start(0); }

LineIndex::LineIndex(CompressedDay day)
    : file_(std::move(day.spool)),
      compressed_(true),
      gzip_(std::move(day.gzip)),
      plain_(std::move(day.plain)),
      limit_(day.limit) {
  worker_ = std::jthread([this](std::stop_token stop) { BuildCompressed(stop); });
}

std::uint64_t LineIndex::WorkDone() const {
  return compressed_ ? workDone_.load(std::memory_order_relaxed) : BytesIndexed();
}

std::uint64_t LineIndex::WorkTotal() const { return compressed_ ? gzip_.size() + plain_.size() : size(); }

bool LineIndex::Spool(std::string_view bytes, std::uint64_t& at, std::vector<std::uint64_t>& ends, ScanCounts& counts,
                      std::string& failure) {
  if (bytes.size() > limit_ - std::min(limit_, at)) {
    failure = gzip_.path() + " inflates to more than " + std::to_string(limit_ >> 20) +
              " MiB (the bound, or the free space of the cache folder); the lines before are shown";
    return false;
  }
  std::size_t written = 0;
  if (platform::Error err = platform::WriteAll(file_.fd(), bytes, written); !err.ok()) {
    failure = gzip_.path() + " could not be inflated into the cache folder (" + platform::ErrorText(err.code()) +
              "); the lines before are shown";
    return false;
  }
  ends.clear();
  const std::uint64_t committedBefore = counts.nonText;
  ScanBlock(bytes, at, ends, counts);
  at += bytes.size();
  {
    std::lock_guard lock(mutex_);
    for (std::uint64_t end : ends) ends_.Append(end);
    nonText_ += counts.nonText - committedBefore;
    spooled_.store(at, std::memory_order_release);
  }
  indexed_.store(at, std::memory_order_relaxed);
  return true;
}

void LineIndex::BuildCompressed(std::stop_token stop) {
  std::vector<char> input(kReadBlock);
  std::vector<char> out;
  std::vector<std::uint64_t> ends;
  ScanCounts counts;
  std::string failure;
  std::uint64_t at = 0;  // the spool's end
  bool spoolFailed = false;

  // The .gz, member by member.
  Inflater inflater;
  std::uint64_t read = 0;
  std::string_view in;
  const std::uint64_t gzipSize = gzip_.size();
  while (!stop.stop_requested()) {
    if (in.empty()) {
      if (read >= gzipSize) break;
      std::size_t got = 0;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, gzipSize - read));
      if (platform::Error err = platform::ReadAt(gzip_.fd(), read, std::span(input.data(), want), got, gzip_.path());
          !err.ok()) {
        failure = err.Describe();
        break;
      }
      if (got == 0) break;  // cut short meanwhile: as far as it goes
      read += got;
      workDone_.store(read, std::memory_order_relaxed);
      in = std::string_view(input.data(), got);
    }
    const Inflater::Step step = inflater.Next(in, out, kReadBlock);
    if (!out.empty() && !Spool(std::string_view(out.data(), out.size()), at, ends, counts, failure)) {
      spoolFailed = true;
      break;
    }
    if (step == Inflater::Step::Failed) {
      if (inflater.AfterMember()) {
        failure = gzip_.path() + " ends with bytes that are not gzip; they are left out";
      } else if (inflater.SawHeader()) {
        failure = gzip_.path() + " is damaged (" + inflater.error() + "); the lines before the damage are shown";
      } else {
        failure = gzip_.path() + " is not a gzip file";
      }
      break;
    }
  }
  if (stop.stop_requested()) return;
  if (failure.empty() && !inflater.AtEnd()) {
    failure = inflater.SawHeader() ? gzip_.path() + " ends early (cut short); the lines before are shown"
                                   : gzip_.path() + " is not a gzip file";
  }
  if (!failure.empty() && !spoolFailed) {
    // A line the damage cut is not shown: the plain file's lines follow the
    // last whole one.
    std::uint64_t lastEnd;
    {
      std::lock_guard lock(mutex_);
      lastEnd = ends_.Last();
      spooled_.store(lastEnd, std::memory_order_release);
    }
    at = lastEnd;
    counts.nonTextOpen = 0;
    indexed_.store(at, std::memory_order_relaxed);
    if (lseek(file_.fd().get(), static_cast<off_t>(at), SEEK_SET) < 0) spoolFailed = true;
  }

  // Then the plain file of the same day, read as it was when the day was opened.
  const std::uint64_t plainSize = plain_.size();
  for (std::uint64_t plainAt = 0; plain_.open() && !spoolFailed && plainAt < plainSize && !stop.stop_requested();) {
    std::size_t got = 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, plainSize - plainAt));
    if (platform::Error err = platform::ReadAt(plain_.fd(), plainAt, std::span(input.data(), want), got, plain_.path());
        !err.ok()) {
      failure = err.Describe();
      break;
    }
    if (got == 0) break;
    plainAt += got;
    if (!Spool(std::string_view(input.data(), got), at, ends, counts, failure)) break;
    workDone_.store(gzipSize + plainAt, std::memory_order_relaxed);
  }
  if (stop.stop_requested()) return;
  workDone_.store(WorkTotal(), std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  nonTextTail_ = counts.nonTextOpen;
  end_ = at;
  error_ = std::move(failure);
  done_ = true;
  done_changed_.notify_all();
}

LineIndex::~LineIndex() { Stop(); }

void LineIndex::Stop() {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
}

void LineIndex::Reset() {
  std::lock_guard lock(mutex_);
  ends_.Clear();
  nonText_ = 0;
  nonTextTail_ = 0;
  error_.clear();
  indexed_.store(0, std::memory_order_relaxed);
}

void LineIndex::Start(std::uint64_t from) {
  const std::uint64_t to = file_.size();
  {
    std::lock_guard lock(mutex_);
    end_ = to;
    done_ = false;
    nonTextTail_ = 0;
    error_.clear();
  }
  indexed_.store(from, std::memory_order_relaxed);
  worker_ = std::jthread([this, from, to](std::stop_token stop) { Build(stop, from, to); });
}

void LineIndex::Build(std::stop_token stop, std::uint64_t from, std::uint64_t to) {
  std::vector<char> buffer(kReadBlock);
  std::vector<std::uint64_t> ends;
  ScanCounts counts;
  std::string failure;
  std::uint64_t at = from;
  bool cut = false;  // the file ended before `to`: cut short meanwhile
  while (at < to && !stop.stop_requested()) {
    std::uint64_t data = at;
    if (platform::Error err = platform::NextData(file_.fd(), at, to, data, file_.path()); !err.ok()) {
      failure = err.Describe();
      break;
    }
    if (data > at) {  // a hole: zeros, no line end
      counts.nonTextOpen += data - at;
      at = data;
      indexed_.store(at, std::memory_order_relaxed);
      continue;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, to - at));
    std::size_t got = 0;
    if (platform::Error err = platform::ReadAt(file_.fd(), at, std::span(buffer.data(), want), got, file_.path());
        !err.ok()) {
      failure = err.Describe();
      break;
    }
    if (got == 0) {
      cut = true;
      break;
    }
    ends.clear();
    const std::uint64_t committedBefore = counts.nonText;
    ScanBlock(std::string_view(buffer.data(), got), at, ends, counts);
    at += got;
    {
      std::lock_guard lock(mutex_);
      for (std::uint64_t end : ends) ends_.Append(end);
      nonText_ += counts.nonText - committedBefore;
    }
    indexed_.store(at, std::memory_order_relaxed);
  }
  std::lock_guard lock(mutex_);
  if (stop.stop_requested() && at < to && failure.empty()) return;  // Refresh carries on
  if (cut) {
    // Only what was read is indexed; the next Refresh finds the file shorter.
    end_ = at;
  }
  nonTextTail_ = counts.nonTextOpen;
  error_ = std::move(failure);
  if (!error_.empty()) end_ = ends_.Last();  // no incomplete line made of an unread rest
  done_ = true;
  done_changed_.notify_all();
}

std::uint64_t LineIndex::LineCount() const {
  std::lock_guard lock(mutex_);
  return ends_.Count() + (done_ && end_ > ends_.Last() ? 1 : 0);
}

bool LineIndex::Line(std::uint64_t i, LineSpan& line) const {
  std::lock_guard lock(mutex_);
  const std::uint64_t count = ends_.Count();
  if (i < count) {
    line.offset = i == 0 ? 0 : ends_.At(i - 1);
    line.size = ends_.At(i) - line.offset;
    line.complete = true;
    return true;
  }
  if (i == count && done_ && end_ > ends_.Last()) {
    line.offset = ends_.Last();
    line.size = end_ - line.offset;
    line.complete = false;
    return true;
  }
  return false;
}

void LineIndex::LinesStartingAt(std::span<const std::size_t> offsets, std::vector<std::uint64_t>& lines) const {
  std::lock_guard lock(mutex_);
  const std::uint64_t count = ends_.Count();
  std::uint64_t low = 0;  // the offsets ascend, and so do their lines
  for (const std::size_t offset : offsets) {
    // The line that starts at `offset` is the one after every end at or
    // before it: the number of such ends.
    std::uint64_t high = count;
    while (low < high) {
      const std::uint64_t mid = low + (high - low) / 2;
      if (ends_.At(mid) <= offset) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    lines.push_back(low);
  }
}

std::string_view LineIndex::Text(const LineSpan& line) const {
  if (line.offset + line.size > size()) return {};
  return file_.Bytes(line.offset, line.TextSize(file_.data()));
}

std::uint64_t LineIndex::NonTextBytes() const {
  std::lock_guard lock(mutex_);
  return nonText_ + (done_ ? nonTextTail_ : 0);
}

bool LineIndex::Done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

void LineIndex::Wait() const {
  std::unique_lock lock(mutex_);
  done_changed_.wait(lock, [this] { return done_; });
}

std::string LineIndex::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::size_t LineIndex::IndexBytes() const {
  std::lock_guard lock(mutex_);
  return ends_.MemoryBytes();
}

RefreshResult LineIndex::Refresh() {
  RefreshResult result;
  // A compressed day is as it was read: its worker goes on.
  if (compressed_) return result;
  Stop();
  std::string why;
  result.change = file_.Look(why);
  std::uint64_t indexedEnd;
  {
    std::lock_guard lock(mutex_);
    indexedEnd = ends_.Last();
  }
  if (result.change == FileChange::Grown && indexedEnd > 0) {
    // Cut and written again since the last look, the file may have grown
    // all the same: the last line end known must still be one.
    char last = 0;
    std::size_t got = 0;
    if (platform::Error err = platform::ReadAt(file_.fd(), indexedEnd - 1, std::span(&last, 1), got, file_.path());
        !err.ok() || got != 1 || last != '\n') {
      result.change = FileChange::CutShort;
    }
  }
  switch (result.change) {
    case FileChange::Same:
    case FileChange::Grown: break;
    case FileChange::CutShort: result.words = file_.path() + " was cut short; indexed again from the start"; break;
    case FileChange::Replaced:
      result.words = file_.path() + " was replaced by another file; indexed again from the start";
      break;
    case FileChange::Unreadable: result.words = why + "; the lines read before are kept"; break;
  }
  const bool again =
      result.change == FileChange::CutShort || result.change == FileChange::Replaced || indexedEnd > file_.size();
  if (again) {
    Reset();
    Start(0);
  } else if (result.change == FileChange::Grown || !Done()) {
    // From the end of the last complete line: an incomplete one is read again
    // with what was appended to it.
    Start(indexedEnd);
  }
  return result;
}

}  // namespace server::history
