// What the live view makes of one log line before it shows it: the line's
// syslog priority (for its colour and tooltip), its text with escaped UTF-8
// turned back into characters, and whether a filter keeps it. No widgets:
// the view and its tests share these.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "common/syslog/syslog_fields.h"
#include "platform/ip_network.h"
#include "server/view/line_bytes.h"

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
// The same as UTF-8 bytes, without a QString on the way: for searches of
// many lines.
std::string ShownLineUtf8(std::string_view line, bool utf8);

// A term of a filter's text that is not applied, and why.
struct FilterProblem {
  QString term;    // as written: "sev:<=bogus", "from:10.0.0.0/99"
  QString reason;  // "no such severity", a regular expression's error, ...
  // The text is one regular expression as a whole (it has no terms).
  bool wholeText = false;
};

// The filter bar's short words for the problems of its text ("not applied:
// sev:<=bogus"; "bad regex" for a whole text), and its tooltip: a line for
// each, the term and its reason. Empty when there are none.
QString FilterProblemsText(const QList<FilterProblem>& problems);
QString FilterProblemsTip(const QList<FilterProblem>& problems);

// Which lines the view shows: those that hold every term of the filter's
// text and, with a minimum severity, whose priority is at least that severe.
// A line without a priority has no severity to compare, so a minimum
// severity drops it: who asks for "warning and worse" does not want lines
// that may be anything.
//
// The text's terms are separated by blanks; "..." groups blanks, and in it \"
// is a quote and \\ a backslash:
//   word, "a phrase"     the shown line contains it (case-insensitive); with
//                        `regex`, it is a regular expression the line matches
//   host:NAME, app:NAME  the field is NAME (case-insensitive; * and ? match
//                        any characters and any one)
//   sender:NET, from:NET the sender is that address or in that network
//                        ("10.0.0.7", "10.0.0.0/8", "2001:db8::/32")
//   sev:SEV, severity:   the severity is SEV (emerg .. debug, err or error,
//                        warning or warn, or 0..7), or with "<=", "<", ">=",
//                        ">" before it compares to it: "sev:<=warning" is
//                        warning and worse
//   fac:FAC, facility:   the facility is FAC (kern .. local7, or 0..23)
//   msg:TEXT             the message's text contains it
//   -TERM                the line does not hold the term ("-" alone is text)
// A value may be quoted (host:"my router"). A line without the field does not
// hold a field term. A word whose name before ":" is none of these is text.
// A text with no field term, no "-" term and no quote is one term as a whole,
// blanks and all, as the filter read it before it had terms.
class LineFilter {
 public:
  // An empty text keeps every line. A term that is not valid (a field with an
  // empty or bad value, an unclosed quote, a bad regular expression) is not
  // applied, and returned with its reason; the other terms are.
  QList<FilterProblem> SetText(const QString& text, bool regex);
  // -1: any severity, or no priority at all.
  void SetMinimumSeverity(int severity) { minimumSeverity_ = severity; }

  bool Active() const { return !terms_.empty() || minimumSeverity_ >= 0; }
  // What it was set to: another thread makes its own filter of them, rather
  // than share this one's expressions.
  const QString& Text() const { return sourceText_; }
  bool Regex() const { return sourceRegex_; }
  int MinimumSeverity() const { return minimumSeverity_; }
  // Whether Keeps reads the line's fields; when not, they may be left empty.
  bool NeedsFields() const { return fieldTerms_ || minimumSeverity_ >= 0; }
  // `shown` is the line as the view shows it, `fields` its ParseLogLine, and
  // `utf8` whether the view shows UTF-8 as text (fields are compared as shown).
  bool Keeps(const QString& shown, const SyslogFields& fields, bool utf8) const;
  // The same for a line whose shown text is its bytes (BytesAreShown), on
  // the bytes: texts found and names compared in ASCII (a text that folds to
  // anything beyond ASCII is in no such line), expressions matched by PCRE2
  // on the bytes, and the line's fields parsed only when a term reads them.
  bool KeepsBytes(ShownBytes& line) const;
  // The plain texts (no regex) that the shown line of every kept line
  // contains, case-insensitive: a cheap test before Keeps on many lines.
  QStringList RequiredTexts() const;

 private:
  enum class Field { kText, kHost, kApp, kSender, kSeverity, kFacility, kMessage };
  struct Term {
    Field field = Field::kText;
    bool exclude = false;
    QString text;                             // contained; for host and app the name, case-folded
    bool wildcards = false;                   // host, app: the name has * or ?
    std::optional<QRegularExpression> regex;  // a text term with `regex`
    std::optional<IpNetwork> network;         // sender
    int low = 0, high = -1;                   // sev, fac: the numbers that hold
    // For KeepsBytes: `text` folded as Qt folds it without case, one byte a
    // character, when every character folds to ASCII (`ascii`); for `regex`,
    // its NecessaryLiteral.
    std::string folded;
    bool ascii = false;
    std::shared_ptr<const BytesRegex> bytesRegex;  // `regex` for bytes; none when PCRE2 refused it
  };

  QList<FilterProblem> ReadTerms(const QString& text, bool regex);
  void PrepareBytes();
  static bool Holds(const Term& term, const QString& shown, const SyslogFields& fields, bool utf8,
                    std::optional<std::optional<IpAddress>>& sender);
  static bool HoldsBytes(const Term& term, ShownBytes& line);
  // The order of cost of a term's kind for KeepsBytes, plain texts first or not.
  static int BytesCost(const Term& term, bool textsFirst);

  std::vector<Term> terms_;
  // The terms' order for KeepsBytes, the cheapest first: plain texts before
  // fields while the line's fields are not parsed yet, and after them once
  // they are. Every term must hold, so the order changes only the cost.
  std::vector<std::size_t> textsFirst_, fieldsFirst_;
  bool fieldTerms_ = false;
  int minimumSeverity_ = -1;
  QString sourceText_;
  bool sourceRegex_ = false;
};

// A filter term for one field, as the view's context menu appends it to the
// filter: `field:value`, or `-field:value` with `exclude`. The value is
// wrapped in double quotes when it is empty or holds a blank (or any other
// character up to U+0020), `"` or `\`, and inside the quotes `"` and `\`
// are escaped by `\`.
QString FilterTerm(std::string_view field, std::string_view value, bool exclude);

}  // namespace server
