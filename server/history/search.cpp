#include "server/history/search.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <QRegularExpression>

#include "common/syslog/log_line.h"
#include "common/syslog/syslog_fields.h"

namespace server {

namespace {

// The line that starts at `at` in `text`: up to its LF, without the CR before it.
struct Line {
  std::string_view text;  // without its end
  std::size_t next;       // where the next line starts
};
Line LineAt(std::string_view text, std::size_t at) {
  const std::size_t lf = text.find('\n', at);
  std::size_t end = lf == std::string_view::npos ? text.size() : lf;
  const std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
  if (end > at && text[end - 1] == '\r') --end;
  return {text.substr(at, end - at), next};
}

// Calls `each(start, line)` for every line of `text`.
template <typename Each>
void ForEachLine(std::string_view text, Each&& each) {
  for (std::size_t at = 0; at < text.size();) {
    const Line line = LineAt(text, at);
    each(at, line.text);
    at = line.next;
  }
}

bool HexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The longest run of ASCII in `text`, as UTF-8.
std::string LongestAsciiRun(const QString& text) {
  std::string best, run;
  for (const QChar c : text) {
    if (c.unicode() < 0x80) {
      run += static_cast<char>(c.unicode());
      continue;
    }
    if (run.size() > best.size()) best = run;
    run.clear();
  }
  return run.size() > best.size() ? run : best;
}

// The first line start at or after `at` in `range`: `at` itself when a line
// starts there, else just past the next line end; the range's size for none.
std::size_t LineStartFrom(std::string_view range, std::size_t at) {
  if (at == 0) return 0;
  if (at >= range.size()) return range.size();
  const std::size_t lf = range.find('\n', at - 1);
  return lf == std::string_view::npos ? range.size() : lf + 1;
}

}  // namespace

std::string StoredForm(std::string_view utf8) {
  std::string stored(utf8.size() * 4 + 3, '\0');
  std::size_t length = 0;
  // EscapePayload cuts at a payload's length; a longer needle is escaped in parts.
  for (std::size_t at = 0; at < utf8.size(); at += LogLineBuilder::kDatagramMax / 4) {
    const std::string_view part = utf8.substr(at, LogLineBuilder::kDatagramMax / 4);
    length += EscapePayload({reinterpret_cast<const unsigned char*>(part.data()), part.size()}, &stored[length]);
  }
  stored.resize(length);
  return stored;
}

bool HasHighEscape(std::string_view line) {
  for (std::size_t at = line.find('<'); at != std::string_view::npos; at = line.find('<', at + 1)) {
    if (at + 3 < line.size() && line[at + 3] == '>' && line[at + 1] >= '8' && HexDigit(line[at + 1]) &&
        HexDigit(line[at + 2])) {
      return true;
    }
  }
  return false;
}

LiteralMatcher::LiteralMatcher(const QString& text, bool utf8) : text_(text), utf8_(utf8) {
  QString beyond;  // the characters beyond ASCII
  for (const QChar c : text) {
    if (c.unicode() >= 0x80) beyond += c;
  }
  ascii_ = beyond.isEmpty();
  const bool caseless = beyond.toUpper() == beyond && beyond.toLower() == beyond && beyond.toCaseFolded() == beyond;
  const QByteArray bytes = text.toUtf8();
  key_ = !utf8 || caseless ? StoredForm({bytes.constData(), static_cast<std::size_t>(bytes.size())})
                           : LongestAsciiRun(text);
}

bool LiteralMatcher::Holds(std::string_view line) const {
  if (!utf8_) return true;  // the raw line is the shown line, and holds the stored form
  if (!HasHighEscape(line)) return ascii_;
  return ShownLine(line, true).contains(text_, Qt::CaseInsensitive);
}

void LiteralMatcher::Scan(std::string_view text, const std::function<void(std::size_t)>& found) const {
  if (text_.isEmpty() || key_.empty()) {
    ForEachLine(text, [&](std::size_t start, std::string_view line) {
      if (text_.isEmpty() || (HasHighEscape(line) && Holds(line))) found(start);
    });
    return;
  }
  // The key is printable ASCII: a hit never spans a line's end.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t hit = FindNoCase(text.substr(at), key_);
    if (hit == std::string_view::npos) return;
    const void* before = memrchr(text.data() + at, '\n', hit);
    const std::size_t start =
        before == nullptr ? at : static_cast<std::size_t>(static_cast<const char*>(before) - text.data()) + 1;
    const Line line = LineAt(text, start);
    if (Holds(line.text)) found(start);
    at = line.next;
  }
}

RegexMatcher::RegexMatcher(const QString& pattern, bool utf8) : utf8_(utf8) {
  // The view's engine decides what is valid, and says why not in its words.
  const QRegularExpression check(pattern, QRegularExpression::CaseInsensitiveOption);
  if (!check.isValid()) {
    error_ = check.errorString();
    return;
  }
  regex_ = BytesRegex::Make(pattern, &error_);
}

RegexMatcher::~RegexMatcher() = default;

void RegexMatcher::Scan(std::string_view text, const std::function<void(std::size_t)>& found) const {
  if (!regex_) return;
  RegexScratch scratch;  // one for the piece
  // 1: a match; 0: none; -1: a subject that is not UTF-8.
  const auto match = [&](std::string_view subject, BytesRegex::Subject known) {
    switch (regex_->Match(subject, scratch, known)) {
      case BytesRegex::Result::kMatch: return 1;
      case BytesRegex::Result::kNoMatch: return 0;
      case BytesRegex::Result::kNotUtf8: return -1;
      case BytesRegex::Result::kOverLimit: break;
    }
    overLimit_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  };
  const auto matchShown = [&](std::string_view line) {
    return match(ShownLineUtf8(line, utf8_), BytesRegex::Subject::kUtf8) == 1;
  };
  ForEachLine(text, [&](std::size_t start, std::string_view line) {
    // A stored line is ASCII and shows as it is, unless it has characters to
    // decode; bytes beyond ASCII (not written by the server) show as Latin-1.
    bool hit = false;
    if (utf8_ && HasHighEscape(line)) {
      hit = matchShown(line);
    } else if (BytesAreShown(line, utf8_)) {
      hit = match(line, BytesRegex::Subject::kAscii) == 1;
    } else {
      const int raw = match(line, BytesRegex::Subject::kUnchecked);
      hit = raw < 0 ? matchShown(line) : raw == 1;
    }
    if (hit) found(start);
  });
}

FilterMatcher::FilterMatcher(const QString& text, bool regex, int minimumSeverity, bool utf8)
    : text_(text), regex_(regex), minimumSeverity_(minimumSeverity), utf8_(utf8) {
  problems_ = prototype_.SetText(text, regex);
  prototype_.SetMinimumSeverity(minimumSeverity);
  Prepare();
}

// Each thread's filter is made again from the text: copies of `filter` would
// share its compiled expressions, whose shared counts the threads would then
// fight over at every match.
FilterMatcher::FilterMatcher(const LineFilter& filter, bool utf8)
    : FilterMatcher(filter.Text(), filter.Regex(), filter.MinimumSeverity(), utf8) {}

void FilterMatcher::Prepare() {
  fields_ = prototype_.NeedsFields();
  for (const QString& required : prototype_.RequiredTexts()) {
    std::string run = LongestAsciiRun(required);
    if (run.size() > required_.size()) required_ = std::move(run);
  }
}

std::unique_ptr<LineFilter> FilterMatcher::Borrow() const {
  {
    std::lock_guard lock(poolMutex_);
    if (!pool_.empty()) {
      std::unique_ptr<LineFilter> filter = std::move(pool_.back());
      pool_.pop_back();
      return filter;
    }
  }
  if (!text_) return std::make_unique<LineFilter>(prototype_);
  auto filter = std::make_unique<LineFilter>();
  filter->SetText(*text_, regex_);
  filter->SetMinimumSeverity(minimumSeverity_);
  return filter;
}

void FilterMatcher::Return(std::unique_ptr<LineFilter> filter) const {
  std::lock_guard lock(poolMutex_);
  pool_.push_back(std::move(filter));
}

void FilterMatcher::Scan(std::string_view text, const std::function<void(std::size_t)>& found) const {
  std::unique_ptr<LineFilter> filter = Borrow();
  RegexScratch scratch;  // one for the piece
  ForEachLine(text, [&](std::size_t start, std::string_view line) {
    // A line shows its raw bytes unless it has characters to decode, and the
    // required text is ASCII: a raw line without it cannot be kept.
    if (!required_.empty() && FindNoCase(line, required_) == std::string_view::npos &&
        !(utf8_ && HasHighEscape(line))) {
      return;
    }
    if (BytesAreShown(line, utf8_)) {
      ShownBytes bytes(line, scratch);
      if (filter->KeepsBytes(bytes)) found(start);
      return;
    }
    if (filter->Keeps(ShownLine(line, utf8_), fields_ ? ParseLogLine(line) : SyslogFields{}, utf8_)) found(start);
  });
  Return(std::move(filter));
}

SearchJob::SearchJob(std::vector<std::string_view> ranges, const LineMatcher& matcher, Consumer consumer, bool inOrder,
                     unsigned threads, std::size_t pieceBytes)
    : ranges_(std::move(ranges)), matcher_(matcher), consumer_(std::move(consumer)), inOrder_(inOrder) {
  pieceBytes = std::max<std::size_t>(pieceBytes, 1);
  for (std::size_t r = 0; r < ranges_.size(); ++r) {
    const std::string_view range = ranges_[r];
    bytesTotal_ += range.size();
    for (std::size_t begin = 0; begin < range.size(); begin += pieceBytes) {
      pieces_.push_back({r, begin, std::min(begin + pieceBytes, range.size())});
    }
  }
  std::size_t count = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
  count = std::min(count, pieces_.size());
  running_.store(count, std::memory_order_release);
  threads_.reserve(count);
  try {
    for (std::size_t k = 0; k < count; ++k) threads_.emplace_back([this, stop = stop_.get_token()] { Work(stop); });
  } catch (...) {
    // No destructor runs for a job that was not made: stop what started.
    Cancel();
    threads_.clear();
    throw;
  }
}

SearchJob::~SearchJob() {
  Cancel();
  threads_.clear();  // joins
}

void SearchJob::Wait() {
  std::unique_lock lock(doneMutex_);
  doneChanged_.wait(lock, [this] { return Finished(); });
}

void SearchJob::Work(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
    if (index >= pieces_.size()) break;
    const Piece& piece = pieces_[index];
    const std::string_view range = ranges_[piece.range];
    // The lines that start in the piece: a line that goes on past its end is
    // its own, one that began in the piece before is that piece's (a piece
    // inside one long line has none).
    const std::size_t begin = LineStartFrom(range, piece.begin);
    const std::size_t end = LineStartFrom(range, piece.end);
    SearchPiece out{index, piece.range, {}};
    if (begin < end) {
      matcher_.Scan(range.substr(begin, end - begin),
                    [&](std::size_t offset) { out.offsets.push_back(begin + offset); });
    }
    bytesDone_.fetch_add(piece.end - piece.begin, std::memory_order_relaxed);
    if (stop.stop_requested()) break;
    Deliver(std::move(out));
  }
  {
    std::lock_guard lock(doneMutex_);
    running_.fetch_sub(1, std::memory_order_acq_rel);
  }
  doneChanged_.notify_all();
}

void SearchJob::Deliver(SearchPiece&& piece) {
  std::lock_guard lock(deliverMutex_);
  if (stop_.stop_requested()) return;
  if (!inOrder_) {
    consumer_(std::move(piece));
    return;
  }
  held_.emplace(piece.index, std::move(piece));
  while (!held_.empty() && held_.begin()->first == nextDelivered_) {
    auto node = held_.extract(held_.begin());
    consumer_(std::move(node.mapped()));
    ++nextDelivered_;
  }
}

std::vector<SearchHit> FindAll(std::vector<std::string_view> ranges, const LineMatcher& matcher, unsigned threads) {
  std::vector<SearchHit> hits;
  SearchJob job(
      std::move(ranges), matcher,
      [&](SearchPiece&& piece) {
        for (const std::size_t offset : piece.offsets) hits.push_back({piece.range, offset});
      },
      true, threads);
  job.Wait();
  return hits;
}

}  // namespace server
