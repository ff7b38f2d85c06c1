/*
 * Turns a ServerStatus into lines of "key=value" text and back, and keeps a file on disk in step
 * with it. EachField visits the fields with their keys; Writer and Reader are the two callables it
 * is given, and the type of each field picks the overload that formats or checks it. Reading first
 * collects the lines in a map, then walks the fields, so the order of lines in a file does not
 * matter. One value that fails its check turns the whole parse into nullopt. StatusFileWriter
 * remembers the last text and write time to decide between writing, touching and doing nothing.
 */
#include "server/view/status_file.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <system_error>
#include <type_traits>
#include <utility>

#include "platform/checked_open.h"
#include "platform/whole_file.h"

namespace server {

namespace {

constexpr std::string_view kFirstLine = "veltrad-status=1";
// Far more than any status: a reader never takes more into memory.
constexpr std::size_t kFileMax = 256 * 1024;
// What a counter can be (TakeCounter in receiver_counters.h): sums and rates
// made from the counters never overflow.
constexpr std::uint64_t kCountMax = std::uint64_t{1} << 53;
// Error numbers and the like, as the receiver reports them.
constexpr int kSmallMax = 4095;

// A field whose value is one of a few words.
template <class E>
struct Words {
  // Refers to the status itself, so Reader's assignment through it lands in the ServerStatus being
  // filled.
  E& field;
  const std::pair<std::remove_const_t<E>, const char*>* words;
  std::size_t count;
};

// Read in both directions: Writer looks up the word for a value, Reader the value for a word. A
// new enumerator needs a row here, or Writer puts "unknown" in the file, a word that Reader
// refuses.
constexpr std::pair<ReceiverState, const char*> kReceiverStates[] = {
    {ReceiverState::NotStarted, "not-started"},
    {ReceiverState::Running, "running"},
    {ReceiverState::Waiting, "waiting"},
    {ReceiverState::Stopped, "stopped"},
};

constexpr std::pair<ReceiverTrouble, const char*> kReceiverTroubles[] = {
    {ReceiverTrouble::None, "none"},
    {ReceiverTrouble::Missing, "missing"},
    {ReceiverTrouble::PortTaken, "port-taken"},
    {ReceiverTrouble::Permission, "permission"},
    {ReceiverTrouble::ListenFailed, "listen-failed"},
    {ReceiverTrouble::Ended, "ended"},
};

// Hands every field of the status to `f` with its key, in the file's
// order: the one list that both writing and reading walk. `S` is
// ServerStatus or const ServerStatus.
template <class S, class F>
void EachField(S& s, F&& f) {
  using Trouble = std::conditional_t<std::is_const_v<S>, const ReceiverTrouble, ReceiverTrouble>;
  using State = std::conditional_t<std::is_const_v<S>, const ReceiverState, ReceiverState>;
  // Enums go through Words because neither side has an overload for a bare enum. State is const
  // when S is, which is what lets Writer's Words<const E> overload match.
  f("receiver", Words<State>{s.receiver, kReceiverStates, std::size(kReceiverStates)});
  f("receiver_trouble", Words<Trouble>{s.receiverTrouble, kReceiverTroubles, std::size(kReceiverTroubles)});
  f("receiver_problem", s.receiverProblem);
  // Reader takes fields by non-const reference, which allows no conversion: a field listed here
  // must have exactly one of the types Reader has an overload for. That type also sets the
  // accepted range, such as 0 to 65535 for a std::uint16_t.
  f("udp_port", s.counters.port);
  f("received", s.counters.received);
  f("kernel_drops", s.counters.kernelDrops);
  f("ring_refused", s.counters.ringRefused);
  f("cut", s.counters.cut);
  f("earlier_port", s.earlier.port);
  f("earlier_received", s.earlier.received);
  f("earlier_kernel_drops", s.earlier.kernelDrops);
  f("earlier_ring_refused", s.earlier.ringRefused);
  f("earlier_cut", s.earlier.cut);
  f("not_listening_seconds", s.notListeningSeconds);
  f("not_listening_last_at", s.notListeningLastAt);
  f("lines_per_second", s.linesPerSecond);
  f("tcp_listen_port", s.streamPorts.tcp);
  f("tls_listen_port", s.streamPorts.tls);
  // Both streams share one list of keys, told apart by the prefix: the same member becomes
  // "tcp_open" for one and "tls_open" for the other.
  for (auto* stream : {&s.tcp, &s.tls}) {
    const std::string p = stream == &s.tcp ? "tcp_" : "tls_";
    f(p + "port", stream->port);
    f(p + "state", stream->state);
    f(p + "open", stream->open);
    f(p + "messages", stream->messages);
    f(p + "refused", stream->refused);
    f(p + "idle_closed", stream->idleClosed);
    f(p + "handshake_failed", stream->handshakeFailed);
    f(p + "handshake_error", stream->handshakeError);
  }
  f("forward_host", s.forwardTarget.host);
  f("forward_port", s.forwardTarget.port);
  f("forward_transport", s.forwardTarget.transport);
  f("forward_state", s.forward.state);
  f("forward_error", s.forward.error);
  f("forward_queued", s.forward.queued);
  f("forward_queue_max", s.forward.queueMax);
  f("forward_sent", s.forward.sent);
  f("forward_dropped", s.forward.dropped);
  f("forward_disk_queued", s.forward.diskQueued);
  f("forward_disk_max", s.forward.diskMax);
  f("forward_disk_error", s.forward.diskError);
  f("spool_bytes", s.spool.bytes);
  f("spool_max", s.spool.max);
  f("spool_dropped", s.spool.dropped);
  f("spool_error", s.spool.error);
  f("spool_folder", s.spoolFolder);
  f("log_problem", s.logProblem);
  f("log_lost", s.logLost);
  f("settings_problem", s.settingsProblem);
  f("log_folder_problem", s.logFolderProblem);
  f("ring_problem", s.ringProblem);
  f("log_upkeep", s.logUpkeep);
}

// Works in one pass over the input, so a backslash it adds is not escaped again. The two
// characters backslash and n in a value become three, while a real line feed becomes two, and
// Unescaped can tell them apart.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> Unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // Steps onto the character after the backslash. A backslash that ends the text has none, and
    // Escaped never produces that, so the value is refused instead of being read past its end.
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

// The widths are minimums that pad with zeros, so month 3 gives "03". The separators are the ones
// ParseTime splits at: a change to this format needs the same change there.
std::string TimeText(const LocalTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned{t.Year}, unsigned{t.Month},
                unsigned{t.Day}, unsigned{t.Hour}, unsigned{t.Minute}, unsigned{t.Second}, unsigned{t.Millisecond});
  return text;
}

// A whole decimal number of `text` in [low, high].
template <class T>
bool Number(std::string_view text, T low, T high, T& value) {
  T v{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Checking `end` refuses text with anything after the digits, such as "12x"; an empty text
  // already fails in from_chars. `value` is assigned only after all checks, so a refused number
  // leaves the field as it was.
  if (error != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
  value = v;
  return true;
}

std::optional<LocalTime> ParseTime(std::string_view text) {
  // "YYYY-MM-DD HH:MM:SS.mmm": seven numbers between fixed separators.
  constexpr std::string_view kSeparators = "-- ::.";
  // Bounds for year, month, day, hour, minute, second and millisecond, in that order, each number
  // checked by itself. A second of 60 is accepted.
  constexpr unsigned kHigh[] = {9999, 12, 31, 23, 59, 60, 999};
  constexpr unsigned kLow[] = {1, 1, 1, 0, 0, 0, 0};
  std::uint16_t parts[7] = {};
  for (std::size_t i = 0; i < 7; ++i) {
    // Each turn takes the digits up to the next separator and drops both from the front. From
    // "2024-03-05 ..." the first turn reads 2024 and leaves "03-05 ...". The seventh number has no
    // separator after it and must use up all that remains.
    const std::size_t end = i < 6 ? text.find(kSeparators[i]) : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    unsigned v = 0;
    if (!Number(text.substr(0, end), kLow[i], kHigh[i], v)) return std::nullopt;
    // Loses nothing: the highest bound, 9999, fits in 16 bits.
    parts[i] = static_cast<std::uint16_t>(v);
    text.remove_prefix(end == text.size() ? end : end + 1);
  }
  return LocalTime{parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6]};
}

struct Writer {
  std::string& out;

  void line(const std::string& key, std::string_view value) {
    out += key;
    out += '=';
    out += value;
    out += '\n';
  }
  // Text is the one kind of value that can hold a line break or backslash, so the overloads for
  // numbers, times and words skip Escaped.
  void operator()(const std::string& key, const std::string& v) { line(key, Escaped(v)); }
  void operator()(const std::string& key, std::uint64_t v) { line(key, std::to_string(v)); }
  void operator()(const std::string& key, std::uint16_t v) { line(key, std::to_string(v)); }
  void operator()(const std::string& key, int v) { line(key, std::to_string(v)); }
  // to_chars writes the shortest digits that from_chars reads back as the same double, and uses a
  // point whatever the locale. That is at most 24 characters, well within the buffer.
  void operator()(const std::string& key, double v) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, v);
    line(key, std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
  }
  void operator()(const std::string& key, const std::optional<LocalTime>& v) {
    // An unset time writes no line at all. Reader then finds no key and leaves the field empty, so
    // the absence survives the round trip.
    if (v) line(key, TimeText(*v));
  }
  template <class E>
  void operator()(const std::string& key, Words<const E> w) {
    for (std::size_t i = 0; i < w.count; ++i) {
      if (w.words[i].first == w.field) return line(key, w.words[i].second);
    }
    line(key, "unknown");
  }
};

// The counterpart of Writer: looks up each key and stores its value in the field. A missing key
// leaves the field alone and is no failure.
struct Reader {
  const std::map<std::string, std::string, std::less<>>& values;
  // Once false it stays false, since each overload only combines it with `ok &&` or sets it to
  // false. ParseStatusFile looks at it once, after the whole walk.
  bool ok = true;

  const std::string* find(const std::string& key) const {
    const auto at = values.find(key);
    return at == values.end() ? nullptr : &at->second;
  }
  void operator()(const std::string& key, std::string& v) {
    if (const std::string* text = find(key)) {
      std::optional<std::string> plain = Unescaped(*text);
      if (plain) v = std::move(*plain);
      ok = ok && plain.has_value();
    }
  }
  void operator()(const std::string& key, std::uint64_t& v) {
    if (const std::string* text = find(key)) ok = ok && Number<std::uint64_t>(*text, 0, kCountMax, v);
  }
  void operator()(const std::string& key, std::uint16_t& v) {
    if (const std::string* text = find(key)) ok = ok && Number<std::uint16_t>(*text, 0, 65535, v);
  }
  void operator()(const std::string& key, int& v) {
    if (const std::string* text = find(key)) ok = ok && Number<int>(*text, 0, kSmallMax, v);
  }
  void operator()(const std::string& key, double& v) {
    const std::string* text = find(key);
    if (text == nullptr) return;
    double d = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), d);
    // from_chars also accepts words such as "inf" and "nan", so finiteness needs its own check
    // beside the one for negative rates.
    if (error != std::errc() || end != text->data() + text->size() || !std::isfinite(d) || d < 0) {
      ok = false;
      return;
    }
    v = d;
  }
  void operator()(const std::string& key, std::optional<LocalTime>& v) {
    if (const std::string* text = find(key)) {
      v = ParseTime(*text);
      ok = ok && v.has_value();
    }
  }
  template <class E>
  void operator()(const std::string& key, Words<E> w) {
    const std::string* text = find(key);
    if (text == nullptr) return;
    for (std::size_t i = 0; i < w.count; ++i) {
      if (*text == w.words[i].second) {
        w.field = w.words[i].first;
        return;
      }
    }
    ok = false;
  }
};

}  // namespace

std::string StatusFileText(const ServerStatus& status) {
  std::string out(kFirstLine);
  out += '\n';
  EachField(status, Writer{out});
  return out;
}

std::optional<ServerStatus> ParseStatusFile(std::string_view text) {
  const std::size_t firstEnd = text.find('\n');
  // When the text has no line feed, firstEnd is npos and substr takes all of it, so a file of the
  // first line alone is accepted and gives a status of defaults. The comparison is exact: a CR
  // before the line feed makes it fail.
  if (text.substr(0, firstEnd) != kFirstLine) return std::nullopt;
  std::map<std::string, std::string, std::less<>> values;
  text.remove_prefix(firstEnd == std::string_view::npos ? text.size() : firstEnd + 1);
  while (!text.empty()) {
    // find gives npos for a last line without a line feed; min turns that into the rest of the
    // text, so that line is read too.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == text.size() ? end : end + 1);
    // Splits at the first equals sign, so a value may contain more of them: "spool_folder=/a=b"
    // has the value "/a=b". When a key is repeated, the last line wins.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;  // no key: nothing this reader knows
    values.insert_or_assign(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
  }
  ServerStatus status;
  Reader reader{values};
  // Passed as a named object, unlike Writer: EachField works on this very Reader, so `ok` can be
  // read afterwards.
  EachField(status, reader);
  if (!reader.ok) return std::nullopt;
  // The few numbers with bounds narrower than an error number's.
  const auto within = [](auto v, auto high) { return v <= high; };
  // The upper end alone needs a check, as Reader has already refused negative numbers. The state
  // is a plain number in the status that is later cast to ForwardState, so one beyond Failed must
  // not get through.
  if (!within(status.forward.state, static_cast<std::uint64_t>(ForwardState::Failed)) ||
      !within(status.forwardTarget.transport, kForwardTls) || !within(status.tcp.handshakeError, kTlsRefusalLast) ||
      !within(status.tls.handshakeError, kTlsRefusalLast)) {
    return std::nullopt;
  }
  return status;
}

platform::Error WriteStatusFile(const std::string& path, const ServerStatus& status) {
  return platform::WriteFileWhole(path, StatusFileText(status), 0640, platform::WholeFileSync::NoSync);
}

std::optional<ServerStatus> ReadStatusFile(const std::string& path) {
  std::string text;
  if (!platform::ReadRegularFile(path, kFileMax, text).ok()) return std::nullopt;
  return ParseStatusFile(text);
}

StatusFileWriter::StatusFileWriter(std::string path, std::chrono::milliseconds interval,
                                   std::chrono::milliseconds refresh)
    : path_(std::move(path)), interval_(interval), refresh_(refresh) {}

// With the default times, a change 0.4 s after a write waits and is written by the first Update at
// 1 s or later; an unchanged status is touched once 5 s have passed. `now` must come from one
// steady clock across calls.
platform::Error StatusFileWriter::Update(const ServerStatus& status, std::chrono::steady_clock::time_point now) {
  // Comes before the text is built, so calls within the interval cost almost nothing. A touch sets
  // lastWrite_ too, so a change soon after a touch waits as well.
  if (lastWrite_ && now - *lastWrite_ < interval_) return {};
  std::string text = StatusFileText(status);
  // StatusFileText never returns an empty text, so an empty written_ cannot match. A match
  // therefore means an earlier write succeeded, and lastWrite_ holds a value to dereference.
  if (text == written_) {
    if (now - *lastWrite_ < refresh_) return {};
    if (platform::Error error = platform::TouchFile(path_); !error.ok()) {
      written_.clear();  // gone or replaced: the next Update writes it anew
      return error;
    }
    lastWrite_ = now;
    return {};
  }
  if (platform::Error error = platform::WriteFileWhole(path_, text, 0640, platform::WholeFileSync::NoSync);
      !error.ok()) {
    // written_ and lastWrite_ stay as they were, so the next Update tries again without waiting
    // for a new interval.
    return error;
  }
  written_ = std::move(text);
  lastWrite_ = now;
  return {};
}

}  // namespace server
