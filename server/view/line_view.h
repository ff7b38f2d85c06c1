// What the live view makes of one log line before it shows it: the line's
// syslog priority (for its colour and tooltip), its text with escaped UTF-8
// turned back into characters, and whether a filter keeps it. No widgets:
// the view and its tests share these.
#pragma once

#include <optional>
#include <string_view>

#include <QRegularExpression>
#include <QString>

#include "common/syslog/syslog_fields.h"

namespace server {

// The priority (common/syslog/syslog_fields.h) right at the start of a log line's
// payload, after the sender's "(port) ". A line whose payload does not start
// with one ("<>", "<999>", "<13" without ">", no "<") has none.
std::optional<SyslogPriority> LinePriority(std::string_view line);

// "kern", "user", ... "local7"; "emerg", "alert", ... "debug". Out of range: "?".
const char* FacilityName(int facility);
const char* SeverityName(int severity);

// The line as the view shows it: without its CR LF, and with `utf8` each run
// of "<XX>" escapes that is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF) shown as its characters. Escapes that
// do not decode stay as they are, and so do characters that would break or
// reorder the line in a text view (controls, line and paragraph separators,
// bidirectional overrides): a line stays one line and reads left to right.
// Single escaped bytes below 0x80 are controls and stay escaped too.
QString ShownLine(std::string_view line, bool utf8);

// Which lines the view shows: those whose shown text contains the filter's
// text (case-insensitive) or matches its regular expression, and, with a
// minimum severity, whose priority is at least that severe. A line without a
// priority has no severity to compare, so a minimum severity drops it: who
// asks for "warning and worse" does not want lines that may be anything.
class LineFilter {
 public:
  // An empty text keeps every line. An invalid regular expression is not
  // applied (the filter keeps every line as to text) and its error returned;
  // a valid one returns an empty string.
  QString SetText(const QString& text, bool regex);
  // -1: any severity, or no priority at all.
  void SetMinimumSeverity(int severity) { minimumSeverity_ = severity; }

  bool Active() const { return !text_.isEmpty() || regex_.has_value() || minimumSeverity_ >= 0; }
  bool Keeps(const QString& shown, std::optional<SyslogPriority> priority) const;

 private:
  QString text_;
  std::optional<QRegularExpression> regex_;
  int minimumSeverity_ = -1;
};

// A filter term for one field, as the view's context menu appends it to the
// filter: `field:value`, or `-field:value` with `exclude`. The value is
// wrapped in double quotes when it is empty or holds a blank (or any other
// character up to U+0020), `"` or `\`, and inside the quotes `"` and `\`
// are escaped by `\`.
QString FilterTerm(std::string_view field, std::string_view value, bool exclude);

}  // namespace server
