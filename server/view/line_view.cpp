#include "server/view/line_view.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace server {

namespace {

constexpr std::array<const char*, 24> kFacilities = {"kern",   "user",   "mail",   "daemon", "auth",     "syslog",
                                                     "lpr",    "news",   "uucp",   "cron",   "authpriv", "ftp",
                                                     "ntp",    "audit",  "alert",  "clock",  "local0",   "local1",
                                                     "local2", "local3", "local4", "local5", "local6",   "local7"};
constexpr std::array<const char*, 8> kSeverities = {"emerg",   "alert",  "crit", "err",
                                                    "warning", "notice", "info", "debug"};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of the escape "<XX>" at `at`, or -1 when there is none.
int EscapedByte(std::string_view text, std::size_t at) {
  if (at + 4 > text.size() || text[at] != '<' || text[at + 3] != '>') return -1;
  const int high = HexDigit(text[at + 1]);
  const int low = HexDigit(text[at + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The code point of the well-formed UTF-8 sequence of 2 to 4 bytes that starts
// at `bytes[0]`, and its length; {0, 0} when there is none.
struct Decoded {
  char32_t code = 0;
  int length = 0;
};
Decoded DecodeUtf8(const int* bytes, std::size_t count) {
  const int lead = bytes[0];
  int length = 0;
  int low = 0x80, high = 0xBF;  // the allowed range of the second byte
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = static_cast<char32_t>(lead & 0x1F);
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = static_cast<char32_t>(lead & 0x0F);
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = static_cast<char32_t>(lead & 0x07);
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {};
  }
  if (count < static_cast<std::size_t>(length)) return {};
  for (int k = 1; k < length; ++k) {
    const int b = bytes[k];
    if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return {};
    code = (code << 6) | static_cast<char32_t>(b & 0x3F);
  }
  return {code, length};
}

// Characters that would end the line, hide or reorder text in a view.
bool Displayable(char32_t code) {
  if (code == 0x200C || code == 0x200D) return true;  // joiners, as in emoji sequences
  switch (QChar::category(code)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return false;
    default: return true;
  }
}

}  // namespace

std::optional<SyslogPriority> LinePriority(std::string_view line) { return ParseLogLine(line).priority; }

const char* FacilityName(int facility) {
  return facility >= 0 && facility < static_cast<int>(kFacilities.size())
             ? kFacilities[static_cast<std::size_t>(facility)]
             : "?";
}

const char* SeverityName(int severity) {
  return severity >= 0 && severity < static_cast<int>(kSeverities.size())
             ? kSeverities[static_cast<std::size_t>(severity)]
             : "?";
}

QString ShownLine(std::string_view line, bool utf8) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!utf8 || line.find('<') == std::string_view::npos) return QString::fromLatin1(line);

  QString shown;
  shown.reserve(static_cast<qsizetype>(line.size()));
  std::size_t at = 0;
  // A payload of at most 8192 characters holds at most 2048 escapes.
  std::array<int, 2048> run{};
  while (at < line.size()) {
    std::size_t count = 0;
    for (std::size_t p = at; count < run.size(); p += 4) {
      const int byte = EscapedByte(line, p);
      if (byte < 0) break;
      run[count++] = byte;
    }
    if (count == 0) {
      shown.append(QChar::fromLatin1(line[at++]));
      continue;
    }
    for (std::size_t k = 0; k < count;) {
      const Decoded d = run[k] >= 0x80 ? DecodeUtf8(&run[k], count - k) : Decoded{};
      if (d.length > 0 && Displayable(d.code)) {
        const char32_t code[] = {d.code};
        shown.append(QString::fromUcs4(code, 1));
        k += static_cast<std::size_t>(d.length);
      } else {
        shown.append(QString::fromLatin1(line.substr(at + 4 * k, 4)));
        ++k;
      }
    }
    at += 4 * count;
  }
  return shown;
}

QString LineFilter::SetText(const QString& text, bool regex) {
  text_.clear();
  regex_.reset();
  if (text.isEmpty()) return {};
  if (!regex) {
    text_ = text;
    return {};
  }
  QRegularExpression expression(text, QRegularExpression::CaseInsensitiveOption);
  if (!expression.isValid()) return expression.errorString();
  regex_ = std::move(expression);
  return {};
}

bool LineFilter::Keeps(const QString& shown, std::optional<SyslogPriority> priority) const {
  if (minimumSeverity_ >= 0 && (!priority || priority->severity > minimumSeverity_)) return false;
  if (regex_) return regex_->match(shown).hasMatch();
  return text_.isEmpty() || shown.contains(text_, Qt::CaseInsensitive);
}

QString FilterTerm(std::string_view field, std::string_view value, bool exclude) {
  QString term = exclude ? QStringLiteral("-") : QString();
  term += QString::fromUtf8(field.data(), static_cast<qsizetype>(field.size()));
  term += QLatin1Char(':');
  const bool quoted = value.empty() || std::ranges::any_of(value, [](char c) {
                        return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\\';
                      });
  if (!quoted) return term + QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
  std::string inner;
  for (char c : value) {
    if (c == '"' || c == '\\') inner += '\\';
    inner += c;
  }
  return term + QLatin1Char('"') + QString::fromStdString(inner) + QLatin1Char('"');
}

}  // namespace server
