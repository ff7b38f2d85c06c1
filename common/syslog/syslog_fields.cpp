#include "common/syslog/syslog_fields.h"

#include <array>
#include <cstddef>

namespace {

constexpr std::string_view kByteOrderMark = "<EF><BB><BF>";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool DigitsAt(std::string_view text, std::size_t at, std::size_t count) {
  if (text.size() < at + count) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!IsDigit(text[i])) return false;
  }
  return true;
}

bool CharAt(std::string_view text, std::size_t at, char c) { return at < text.size() && text[at] == c; }

// The word at the start of `text`: up to the first blank.
std::string_view Word(std::string_view text) { return text.substr(0, text.find(' ')); }

// Takes the word at the start of `text` and the blank after it.
std::string_view TakeWord(std::string_view& text) {
  const std::string_view word = Word(text);
  text.remove_prefix(word.size() < text.size() ? word.size() + 1 : word.size());
  return word;
}

void SkipBlank(std::string_view& text) {
  if (CharAt(text, 0, ' ')) text.remove_prefix(1);
}

std::string_view Nil(std::string_view word) { return word == "-" ? std::string_view{} : word; }

std::string_view WithoutByteOrderMark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

// The zone at the end of an ISO time stamp: "Z" or "+hh:mm" / "-hh:mm".
std::string_view IsoZone(std::string_view stamp) {
  if (stamp.find('T') == std::string_view::npos) return {};
  if (stamp.ends_with('Z')) return stamp.substr(stamp.size() - 1);
  const std::size_t n = stamp.size();
  if (n >= 6 && (stamp[n - 6] == '+' || stamp[n - 6] == '-') && stamp[n - 3] == ':' && DigitsAt(stamp, n - 5, 2) &&
      DigitsAt(stamp, n - 2, 2)) {
    return stamp.substr(n - 6);
  }
  return {};
}

// The length of the ISO time stamp ("2024-01-01T00:00:00", a fraction, a
// zone) at the start of `text`; 0 when there is none.
std::size_t IsoStampLength(std::string_view text) {
  if (!DigitsAt(text, 0, 4) || !CharAt(text, 4, '-') || !DigitsAt(text, 5, 2) || !CharAt(text, 7, '-') ||
      !DigitsAt(text, 8, 2) || !CharAt(text, 10, 'T') || !DigitsAt(text, 11, 2) || !CharAt(text, 13, ':') ||
      !DigitsAt(text, 14, 2) || !CharAt(text, 16, ':') || !DigitsAt(text, 17, 2)) {
    return 0;
  }
  std::size_t at = 19;
  if (CharAt(text, at, '.')) {
    std::size_t end = at + 1;
    while (end < text.size() && IsDigit(text[end])) ++end;
    if (end > at + 1) at = end;
  }
  if (CharAt(text, at, 'Z')) return at + 1;
  if ((CharAt(text, at, '+') || CharAt(text, at, '-')) && DigitsAt(text, at + 1, 2) && CharAt(text, at + 3, ':') &&
      DigitsAt(text, at + 4, 2)) {
    return at + 6;
  }
  return at;
}

bool IsMonth(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::string_view month : kMonths) {
    if (text.starts_with(month)) return true;
  }
  return false;
}

bool IsTime(std::string_view text, std::size_t at) {
  return DigitsAt(text, at, 2) && CharAt(text, at + 2, ':') && DigitsAt(text, at + 3, 2) && CharAt(text, at + 5, ':') &&
         DigitsAt(text, at + 6, 2);
}

// The length of the BSD time stamp ("Mar  1 00:00:00", with milliseconds, a
// year before or after the time, a zone ended by ":") at the start of
// `text`, its zone in `zone`; 0 when there is none.
std::size_t BsdStampLength(std::string_view text, std::string_view& zone) {
  if (!IsMonth(text) || !CharAt(text, 3, ' ')) return 0;
  std::size_t at = CharAt(text, 4, ' ') ? 5 : 4;
  if (!DigitsAt(text, at, 1)) return 0;
  at += DigitsAt(text, at + 1, 1) ? 2 : 1;
  if (!CharAt(text, at, ' ')) return 0;
  ++at;
  if (DigitsAt(text, at, 4) && CharAt(text, at + 4, ' ') && IsTime(text, at + 5)) at += 5;
  if (!IsTime(text, at)) return 0;
  at += 8;
  if (CharAt(text, at, '.') && DigitsAt(text, at + 1, 1)) {
    ++at;
    while (at < text.size() && IsDigit(text[at])) ++at;
  }
  if (CharAt(text, at, ' ') && DigitsAt(text, at + 1, 4) &&
      (at + 5 == text.size() || text[at + 5] == ' ' || text[at + 5] == ':')) {
    at += 5;
  }
  if (CharAt(text, at, ' ')) {
    std::size_t end = at + 1;
    while (end < text.size() && end - at <= 5 && text[end] >= 'A' && text[end] <= 'Z') ++end;
    if (end - at >= 4 && CharAt(text, end, ':')) {
      zone = text.substr(at + 1, end - at - 1);
      at = end;
    }
  }
  return at;
}

// Whether `word` is a tag, "app:" or "app[proc]" with or without ":".
bool ReadTag(std::string_view word, std::string_view& app, std::string_view& procId) {
  // A loop rather than find_first_of, which looks for each byte in the set.
  std::size_t mark = 0;
  while (mark < word.size() && word[mark] != '[' && word[mark] != ':') ++mark;
  if (mark == 0 || mark == word.size()) return false;
  if (word[mark] == ':') {
    if (mark + 1 != word.size()) return false;
    app = word.substr(0, mark);
    return true;
  }
  const std::size_t close = word.find(']', mark);
  if (close == std::string_view::npos) return false;
  if (close + 1 != word.size() && !(close + 2 == word.size() && word[close + 1] == ':')) return false;
  app = word.substr(0, mark);
  procId = word.substr(mark + 1, close - mark - 1);
  return true;
}

// The tag, if the message starts with one, and the message after it.
void ReadTagAndMessage(std::string_view rest, SyslogMessageFields& fields) {
  const std::string_view word = Word(rest);
  if (ReadTag(word, fields.app, fields.procId)) {
    rest.remove_prefix(word.size());
    SkipBlank(rest);
  }
  fields.message = WithoutByteOrderMark(rest);
}

void ReadRfc3164(std::string_view rest, SyslogMessageFields& fields) {
  fields.format = SyslogFormat::kRfc3164;
  std::size_t digits = 0;
  while (digits < rest.size() && IsDigit(rest[digits])) ++digits;
  const bool sequenced = digits > 0 && rest.substr(digits, 2) == ": ";
  if (sequenced) rest.remove_prefix(digits + 2);
  const std::size_t lead = CharAt(rest, 0, '*') || CharAt(rest, 0, '.') ? 1 : 0;
  const std::string_view after = rest.substr(lead);
  std::string_view zone;
  std::size_t length = BsdStampLength(after, zone);
  if (length == 0) {
    length = IsoStampLength(after);
    zone = IsoZone(after.substr(0, length));
  }
  if (length == 0) {
    if (sequenced) {
      fields.message = WithoutByteOrderMark(rest);
    } else {
      ReadTagAndMessage(rest, fields);
    }
    return;
  }
  fields.timestamp = after.substr(0, length);
  fields.zone = zone;
  rest = after.substr(length);
  if (CharAt(rest, 0, ':')) {  // Cisco's stamp: no host, no tag
    rest.remove_prefix(1);
    SkipBlank(rest);
    fields.message = WithoutByteOrderMark(rest);
    return;
  }
  SkipBlank(rest);
  std::string_view app, procId;
  const std::string_view word = Word(rest);
  if (!word.empty() && !ReadTag(word, app, procId)) fields.host = TakeWord(rest);
  ReadTagAndMessage(rest, fields);
}

// Elements "[id name="value" ...]" one after the other; a value may hold
// "\"", "\\" and "\]". An element left open takes the rest.
std::size_t StructuredDataLength(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == '[') {
    bool quoted = false;
    for (++at; at < text.size(); ++at) {
      const char c = text[at];
      if (quoted) {
        if (c == '\\') {
          ++at;
        } else if (c == '"') {
          quoted = false;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == ']') {
        break;
      }
    }
    if (at >= text.size()) return text.size();
    ++at;
  }
  return at;
}

// After the PRI: a version of one to three digits, the first not 0, a blank,
// and a time stamp or its nil value.
bool IsRfc5424(std::string_view rest) {
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 3 && IsDigit(rest[digits])) ++digits;
  if (digits == 0 || rest[0] == '0' || !CharAt(rest, digits, ' ')) return false;
  const std::string_view stamp = rest.substr(digits + 1);
  return stamp == "-" || stamp.starts_with("- ") || (DigitsAt(stamp, 0, 4) && CharAt(stamp, 4, '-'));
}

void ReadRfc5424(std::string_view rest, SyslogMessageFields& fields) {
  fields.format = SyslogFormat::kRfc5424;
  TakeWord(rest);  // the version
  fields.timestamp = Nil(TakeWord(rest));
  fields.zone = IsoZone(fields.timestamp);
  fields.host = Nil(TakeWord(rest));
  fields.app = Nil(TakeWord(rest));
  fields.procId = Nil(TakeWord(rest));
  fields.msgId = Nil(TakeWord(rest));
  if (rest == "-" || rest.starts_with("- ")) {
    rest.remove_prefix(1);
  } else {
    const std::size_t length = StructuredDataLength(rest);
    fields.structuredData = rest.substr(0, length);
    rest.remove_prefix(length);
  }
  SkipBlank(rest);
  fields.message = WithoutByteOrderMark(rest);
}

}  // namespace

std::optional<SyslogPriority> ParseSyslogPriority(std::string_view message) {
  if (message.empty() || message[0] != '<') return std::nullopt;
  int value = 0;
  std::size_t at = 1;
  for (; at < message.size() && at <= 3 && message[at] >= '0' && message[at] <= '9'; ++at) {
    value = value * 10 + (message[at] - '0');
  }
  // A fourth digit stops the loop short of the ">" as any other byte would.
  if (at == 1 || at >= message.size() || message[at] != '>' || value > 191) return std::nullopt;
  return SyslogPriority{.facility = value / 8, .severity = value % 8};
}

SyslogMessageFields ParseSyslogMessage(std::string_view payload) noexcept {
  if (payload.ends_with("\r\n")) payload.remove_suffix(2);
  SyslogMessageFields fields;
  fields.priority = ParseSyslogPriority(payload);
  if (!fields.priority) {
    fields.message = WithoutByteOrderMark(payload);
    return fields;
  }
  const std::string_view rest = payload.substr(payload.find('>') + 1);
  if (IsRfc5424(rest)) {
    ReadRfc5424(rest, fields);
  } else {
    ReadRfc3164(rest, fields);
  }
  return fields;
}

SyslogFields ParseLogLine(std::string_view line) noexcept {
  SyslogFields fields;
  const std::size_t open = line.find('(');
  if (open == std::string_view::npos) return fields;
  const std::size_t close = line.find(") ", open);
  if (close == std::string_view::npos) return fields;
  const std::string_view head = line.substr(0, open);
  const std::size_t blank = head.rfind(' ');
  if (blank != std::string_view::npos) fields.received = head.substr(0, blank);
  fields.sender = blank == std::string_view::npos ? head : head.substr(blank + 1);
  fields.portText = line.substr(open + 1, close - open - 1);
  if (!fields.portText.empty() && fields.portText.size() <= 5 && DigitsAt(fields.portText, 0, fields.portText.size())) {
    unsigned value = 0;
    for (char c : fields.portText) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value <= 65535) fields.port = static_cast<std::uint16_t>(value);
  }
  std::string_view payload = line.substr(close + 2);
  if (payload.ends_with("\r\n")) payload.remove_suffix(2);
  static_cast<SyslogMessageFields&>(fields) = ParseSyslogMessage(payload);
  fields.payload = payload;
  return fields;
}
