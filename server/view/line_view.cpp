/*
 * Makes the text a log line is shown as, and decides which lines a filter keeps. WalkShown finds
 * runs of "<XX>" escapes and hands whole UTF-8 sequences on as characters, for ShownLine and
 * ShownLineUtf8 alike. A filter's text goes through SetText: ReadTerms splits it into terms and
 * reports those it cannot use, then PrepareBytes readies the terms for matching on bytes. Keeps
 * tests a line by its shown text, KeepsBytes by its bytes; the two must agree for a line whose
 * shown text is its bytes, so a change to Holds usually needs its twin in HoldsBytes.
 */
#include "server/view/line_view.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include <QStringList>

namespace server {

namespace {

// The position is the facility's number, so local0 is 16 and local7 is 23; the filter's number
// range in ReadTerms relies on all 24 being here.
constexpr std::array<const char*, 24> kFacilities = {"kern",   "user",   "mail",   "daemon", "auth",     "syslog",
                                                     "lpr",    "news",   "uucp",   "cron",   "authpriv", "ftp",
                                                     "ntp",    "audit",  "alert",  "clock",  "local0",   "local1",
                                                     "local2", "local3", "local4", "local5", "local6",   "local7"};
constexpr std::array<const char*, 8> kSeverities = {"emerg",   "alert",  "crit", "err",
                                                    "warning", "notice", "info", "debug"};

// Lower-case digits are refused, so "<c3>" is plain text and not an escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of the escape "<XX>" at `at`, or -1 when there is none.
int EscapedByte(std::string_view text, std::size_t at) {
  // The size is checked first, so `at` may stand at or near the end of the text. "<C3>" gives 12 *
  // 16 + 3 = 195.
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
// Takes the payload bits of the lead byte, then six more from each byte that follows. C3 A9 gives
// 3, then 3 * 64 + 41 = 233, which is U+00E9. `count` must be at least 1, as the lead byte is read
// before it is looked at.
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
    // A continuation byte, C0, C1 and F5 to FF cannot start a well-formed sequence.
    return {};
  }
  // The run of escapes ends inside the sequence, so the bytes after the lead must not be read.
  if (count < static_cast<std::size_t>(length)) return {};
  for (int k = 1; k < length; ++k) {
    const int b = bytes[k];
    // Only the second byte has a narrowed range; that is enough to shut out overlong forms,
    // surrogates and codes above U+10FFFF.
    if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return {};
    code = (code << 6) | static_cast<char32_t>(b & 0x3F);
  }
  return {code, length};
}

// Characters that would end the line, hide or reorder text in a view.
bool Displayable(char32_t code) {
  // Both joiners are of category Other_Format, so they must be let through before the switch
  // refuses that category.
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
  // A number outside the table gives "?" and never a null pointer, so callers can make a string of
  // the result unchecked.
  return facility >= 0 && facility < static_cast<int>(kFacilities.size())
             ? kFacilities[static_cast<std::size_t>(facility)]
             : "?";
}

const char* SeverityName(int severity) {
  return severity >= 0 && severity < static_cast<int>(kSeverities.size())
             ? kSeverities[static_cast<std::size_t>(severity)]
             : "?";
}

namespace {

// The walk of ShownLine, for any output: `plain(text)` for bytes shown as
// they are (Latin-1), `decoded(bytes, code)` for a well-formed UTF-8
// sequence shown as its character.
template <typename Plain, typename DecodedOut>
void WalkShown(std::string_view line, Plain&& plain, DecodedOut&& decoded) {
  // Each round starts at `at` and takes either one run of adjacent escapes or one stretch of plain
  // text. Escapes are gathered before decoding because a character's bytes are spread over several
  // of them.
  std::size_t at = 0;
  // A payload of at most 8192 characters holds at most 2048 escapes.
  std::array<int, 2048> run{};
  while (at < line.size()) {
    std::size_t count = 0;
    // A full array also ends the run; escapes after it are taken up by the next round.
    for (std::size_t p = at; count < run.size(); p += 4) {
      const int byte = EscapedByte(line, p);
      if (byte < 0) break;
      run[count++] = byte;
    }
    if (count == 0) {
      // Up to the next "<", which may start an escape.
      const std::size_t next = line.find('<', at + 1);
      // The search above starts at at + 1 because a "<" at `at` has just proved to be no escape;
      // starting at `at` would find it again and never move on.
      const std::size_t end = next == std::string_view::npos ? line.size() : next;
      plain(line.substr(at, end - at));
      at = end;
      continue;
    }
    for (std::size_t k = 0; k < count;) {
      // A byte below 0x80 is not decoded and keeps its escape, so "<0A>" stays four visible
      // characters and does not break the line.
      const Decoded d = run[k] >= 0x80 ? DecodeUtf8(&run[k], count - k) : Decoded{};
      if (d.length > 0 && Displayable(d.code)) {
        decoded(&run[k], d.length, d.code);
        k += static_cast<std::size_t>(d.length);
      } else {
        // Escape k of the run lies 4 * k characters after `at`. Just one byte is given up, since
        // the next may start a valid sequence: "<C3><C3><A9>" shows the first escape as written
        // and then the character U+00E9.
        plain(line.substr(at + 4 * k, 4));
        ++k;
      }
    }
    at += 4 * count;
  }
}

// Takes away any number of CR and LF at the end, in any order; a line of nothing else becomes
// empty.
std::string_view WithoutEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Latin-1 bytes have the same numbers as their code points, so those from 0x80 on need exactly two
// UTF-8 bytes: E9 becomes C3 (0xC0 | 3) and A9 (0x80 | 0x29).
void AppendLatin1AsUtf8(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
}

}  // namespace

QString ShownLine(std::string_view line, bool utf8) {
  line = WithoutEnd(line);
  // Without a "<" there can be no escape, so the walk is skipped and the bytes are converted in
  // one go.
  if (!utf8 || line.find('<') == std::string_view::npos) return QString::fromLatin1(line);

  QString shown;
  shown.reserve(static_cast<qsizetype>(line.size()));
  WalkShown(
      line,
      [&](std::string_view text) { shown.append(QLatin1StringView(text.data(), static_cast<qsizetype>(text.size()))); },
      [&](const int*, int, char32_t code) {
        // Passed as UCS-4 because a code above U+FFFF takes two QChars, which fromUcs4 makes as a
        // surrogate pair.
        const char32_t codes[] = {code};
        shown.append(QString::fromUcs4(codes, 1));
      });
  return shown;
}

std::string ShownLineUtf8(std::string_view line, bool utf8) {
  line = WithoutEnd(line);
  std::string shown;
  // Enough for ASCII lines, as decoding only shortens them: four characters of escape become one
  // byte.
  shown.reserve(line.size());
  if (!utf8 || line.find('<') == std::string_view::npos) {
    AppendLatin1AsUtf8(shown, line);
    return shown;
  }
  WalkShown(
      line, [&](std::string_view text) { AppendLatin1AsUtf8(shown, text); },
      [&](const int* bytes, int length, char32_t) {
        // The bytes passed DecodeUtf8 and so are the character's UTF-8 already; encoding the code
        // point again would give the same.
        for (int k = 0; k < length; ++k) shown += static_cast<char>(bytes[k]);
      });
  return shown;
}

namespace {

bool Blank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// One term of a filter's text as written, its quotes taken away.
struct Token {
  // Includes the minus, the field name and the quotes, so that a problem can name the term just as
  // the reader typed it.
  QString written;
  bool exclude = false;
  QString name;  // the known field's name before ":", lower case; empty for text
  QString value;
  // Set by a quote anywhere in the term; ReadTerms needs it to tell "" (an empty phrase) from no
  // quoting, and to read the text as separate terms.
  bool quoted = false;
  bool unclosed = false;
};

// A name added here or in KnownField needs a branch in ReadTerms too, because its last branch
// reads whatever is left as a severity.
constexpr std::array<const char*, 8> kFieldNames = {"host", "app",      "sender", "from",
                                                    "sev",  "severity", "fac",    "facility"};

bool KnownField(const QString& name) {
  if (name == QLatin1String("msg")) return true;
  return std::any_of(kFieldNames.begin(), kFieldNames.end(), [&](const char* n) { return name == QLatin1String(n); });
}

// Splits at blanks outside quotes. Nothing is refused here: an unclosed quote or an empty value is
// recorded in the token, and ReadTerms makes the problem of it.
std::vector<Token> Tokens(const QString& text) {
  std::vector<Token> tokens;
  const qsizetype n = text.size();
  for (qsizetype i = 0;;) {
    while (i < n && Blank(text[i])) ++i;
    if (i >= n) break;
    Token token;
    const qsizetype start = i;
    // A minus on its own, before a blank or at the end, is text to look for and excludes nothing.
    if (text[i] == QLatin1Char('-') && i + 1 < n && !Blank(text[i + 1])) {
      token.exclude = true;
      ++i;
    }
    qsizetype j = i;
    while (j < n && text[j].isLetter() && text[j].unicode() < 0x80) ++j;
    if (j > i && j < n && text[j] == QLatin1Char(':')) {
      const QString name = text.mid(i, j - i).toLower();
      // With an unknown name `i` stays where it was, so "error:42" is read whole as text, colon
      // included.
      if (KnownField(name)) {
        token.name = name;
        i = j + 1;
      }
    }
    // Quoted and bare pieces may follow one another within a term and are joined: host:"a b"c has
    // the value "a bc". A blank ends the term only outside quotes.
    while (i < n && !Blank(text[i])) {
      if (text[i] != QLatin1Char('"')) {
        token.value += text[i++];
        continue;
      }
      token.quoted = true;
      for (++i; i < n && text[i] != QLatin1Char('"'); ++i) {
        // In quotes \" is a quote and \\ a backslash; any other backslash is itself.
        const bool escape = text[i] == QLatin1Char('\\') && i + 1 < n &&
                            (text[i + 1] == QLatin1Char('"') || text[i + 1] == QLatin1Char('\\'));
        // Steps over the backslash, so that the line below adds the character after it and a \"
        // does not end the quoted piece.
        if (escape) ++i;
        token.value += text[i];
      }
      if (i >= n) {
        token.unclosed = true;
      } else {
        // Passes the closing quote; the outer loop then goes on with the same term.
        ++i;
      }
    }
    token.written = text.mid(start, i - start);
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// A number from 0 to `max`, or a name of `names` (or of `aliases`, with their numbers).
std::optional<int> NumberOrName(const QString& value, int max, const char* const* names,
                                std::initializer_list<std::pair<const char*, int>> aliases) {
  // `names` must have max + 1 entries, as the loop below reads each index up to `max`.
  if (value.isEmpty()) return std::nullopt;
  bool number = false;
  const int n = value.toInt(&number, 10);
  // toInt also takes a sign, so the first character must be a digit: "+3" is not a number here. A
  // number above `max` is refused at once, without trying the names.
  if (number && value[0].isDigit()) return n <= max ? std::optional<int>(n) : std::nullopt;
  for (int k = 0; k <= max; ++k) {
    if (value.compare(QLatin1String(names[k]), Qt::CaseInsensitive) == 0) return k;
  }
  for (const auto& [alias, k] : aliases) {
    if (value.compare(QLatin1String(alias), Qt::CaseInsensitive) == 0) return k;
  }
  return std::nullopt;
}

// `pattern` (case-folded, with * and ?) against all of a text of `size`
// characters, case-insensitive: `foldedAt(t)` is its character `t`, folded.
template <typename FoldedAt>
bool WildcardMatches(QStringView pattern, qsizetype size, FoldedAt&& foldedAt) {
  // Remembers just the last "*" and, on a mismatch, lets it take one character more. For a*bc
  // against abxbc the star first takes nothing and "b" matches, then "x" fails against "c"; the
  // star grows to "bx" and the final "bc" matches.
  qsizetype p = 0, t = 0, star = -1, resume = 0;
  while (t < size) {
    // Tested before the comparison of characters, so that a "*" in the text itself cannot use up
    // the pattern's star as a plain character.
    if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == QLatin1Char('?') || pattern[p] == foldedAt(t))) {
      ++p, ++t;
    } else if (star >= 0) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == QLatin1Char('*')) ++p;
  // The text is used up here; besides trailing stars, which may stand for nothing, no pattern may
  // be left.
  return p == pattern.size();
}

}  // namespace

// The short form names every term when there is one or when the joined names take at most 40
// characters; otherwise it gives the first and a count, as in "not applied: sev:x and 2 more". A
// whole-text problem is looked for in front only, since ReadTerms returns it alone.
QString FilterProblemsText(const QList<FilterProblem>& problems) {
  if (problems.isEmpty()) return {};
  if (problems.front().wholeText) return QStringLiteral("bad regex");
  QStringList terms;
  for (const FilterProblem& p : problems) terms.append(p.term);
  const QString all = terms.join(QStringLiteral(", "));
  if (problems.size() == 1 || all.size() <= 40) return QStringLiteral("not applied: ") + all;
  return QStringLiteral("not applied: %1 and %2 more").arg(problems.front().term).arg(problems.size() - 1);
}

QString FilterProblemsTip(const QList<FilterProblem>& problems) {
  if (!problems.isEmpty() && problems.front().wholeText) return problems.front().reason;
  QStringList lines;
  for (const FilterProblem& p : problems) lines.append(p.term + QStringLiteral(": ") + p.reason);
  return lines.join(QLatin1Char('\n'));
}

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the ASCII `field` is `folded` (ASCII lower case) without case.
bool EqualsFolded(std::string_view field, std::string_view folded) {
  // Just `field` is lowered while comparing, so a `folded` with capitals in it would never be
  // equal.
  if (field.size() != folded.size()) return false;
  for (std::size_t k = 0; k < field.size(); ++k) {
    if (AsciiLower(field[k]) != folded[k]) return false;
  }
  return true;
}

}  // namespace

// Ranks terms so that cheap ones can reject a line first. With textsFirst the fields are not
// parsed yet, and a plain text search (0) comes before whatever would force the parse; once they
// are parsed, comparing a number (1) or a name (2) beats searching the line (3). Expressions come
// last either way.
int LineFilter::BytesCost(const Term& term, bool textsFirst) {
  switch (term.field) {
    case Field::kText: return term.regex ? 5 : textsFirst ? 0 : 3;
    case Field::kSeverity:
    case Field::kFacility: return 1;
    case Field::kHost:
    case Field::kApp: return 2;
    case Field::kSender: return textsFirst ? 3 : 2;
    case Field::kMessage: return 4;
  }
  return 5;
}

QList<FilterProblem> LineFilter::SetText(const QString& text, bool regex) {
  QList<FilterProblem> problems = ReadTerms(text, regex);
  // Must follow every ReadTerms, even one that failed: the index lists of the former terms would
  // otherwise point past the end of the new terms_.
  PrepareBytes();
  return problems;
}

void LineFilter::PrepareBytes() {
  for (Term& term : terms_) {
    if (term.regex) {
      // May be none when PCRE2 refuses the pattern; HoldsBytes then falls back on term.regex.
      term.bytesRegex = BytesRegex::Make(term.regex->pattern());
      term.folded = NecessaryLiteral(term.regex->pattern());
      continue;
    }
    if (term.field != Field::kText && term.field != Field::kMessage && term.field != Field::kHost &&
        term.field != Field::kApp) {
      continue;
    }
    // Qt compares without case character by character, each folded.
    term.ascii = true;
    term.folded.clear();
    for (const QChar c : term.text) {
      // Judged after folding, as a character outside ASCII may fold into it: the Kelvin sign
      // becomes "k" and the term stays ASCII. Any other makes the term one that no ASCII line can
      // hold, and `folded` is then left incomplete, so `ascii` must be tested before it is used.
      const char16_t folded = c.toCaseFolded().unicode();
      if (c.isSurrogate() || folded >= 0x80) {
        term.ascii = false;
        break;
      }
      term.folded += static_cast<char>(folded);
    }
  }
  const auto order = [&](bool textsFirst) {
    std::vector<std::size_t> indexes(terms_.size());
    for (std::size_t k = 0; k < indexes.size(); ++k) indexes[k] = k;
    // Stable, so terms of equal cost keep the order in which they were written.
    std::stable_sort(indexes.begin(), indexes.end(), [&](std::size_t a, std::size_t b) {
      return BytesCost(terms_[a], textsFirst) < BytesCost(terms_[b], textsFirst);
    });
    return indexes;
  };
  textsFirst_ = order(true);
  fieldsFirst_ = order(false);
}

QList<FilterProblem> LineFilter::ReadTerms(const QString& text, bool regex) {
  // The former terms go first, so after a bad whole-text expression there are none and terms hold
  // back no line.
  terms_.clear();
  fieldTerms_ = false;
  sourceText_ = text;
  sourceRegex_ = regex;
  if (text.isEmpty()) return {};
  const std::vector<Token> tokens = Tokens(text);
  // Without a minus, a quote or a known field name the text is one term: disk full looks for that
  // phrase with its blank. In disk full host:a the words become two terms, each of which may be
  // found anywhere in the line.
  const bool whole = std::none_of(tokens.begin(), tokens.end(),
                                  [](const Token& t) { return t.exclude || t.quoted || !t.name.isEmpty(); });
  if (whole) {
    // As before terms: the text as it is, blanks and all.
    Term term;
    if (!regex) {
      term.text = text;
    } else {
      QRegularExpression expression(text, QRegularExpression::CaseInsensitiveOption);
      if (!expression.isValid()) return {{text, expression.errorString(), true}};
      term.regex = std::move(expression);
    }
    terms_.push_back(std::move(term));
    return {};
  }

  QList<FilterProblem> problems;
  for (const Token& token : tokens) {
    // A term with a problem is left out by the `continue` that follows, and the remaining terms
    // still apply.
    const auto problem = [&](const char* reason) { problems.append({token.written, QString::fromUtf8(reason)}); };
    Term term;
    term.exclude = token.exclude;
    const QString& value = token.value;
    if (token.unclosed) {
      problem("the quote is not closed");
      continue;
    }
    if (value.isEmpty()) {
      problem(token.name.isEmpty() ? "an empty phrase" : "no value");
      continue;
    }
    const QString& name = token.name;
    if (name.isEmpty()) {
      if (regex) {
        QRegularExpression expression(value, QRegularExpression::CaseInsensitiveOption);
        if (!expression.isValid()) {
          problems.append({token.written, QStringLiteral("bad regex: ") + expression.errorString()});
          continue;
        }
        term.regex = std::move(expression);
      } else {
        term.text = value;
      }
    } else if (name == QLatin1String("host") || name == QLatin1String("app")) {
      term.field = name == QLatin1String("host") ? Field::kHost : Field::kApp;
      // Folded here because WildcardMatches folds only the text's characters and expects the
      // pattern folded already.
      term.text = value.toCaseFolded();
      // Looked for after the quotes are gone, so a "*" or "?" inside quotes is a wildcard as well.
      term.wildcards = value.contains(QLatin1Char('*')) || value.contains(QLatin1Char('?'));
    } else if (name == QLatin1String("sender") || name == QLatin1String("from")) {
      term.field = Field::kSender;
      const QByteArray ascii = value.toLatin1();
      term.network = IpNetwork::Parse(std::string_view(ascii.constData(), static_cast<std::size_t>(ascii.size())));
      if (!term.network) {
        problem("not an address or network");
        continue;
      }
    } else if (name == QLatin1String("msg")) {
      term.field = Field::kMessage;
      term.text = value;
    } else if (name == QLatin1String("fac") || name == QLatin1String("facility")) {
      term.field = Field::kFacility;
      const std::optional<int> facility =
          NumberOrName(value, 23, kFacilities.data(), {{"security", 13}, {"console", 14}});
      if (!facility) {
        problem("no such facility");
        continue;
      }
      term.low = term.high = *facility;
    } else {
      term.field = Field::kSeverity;
      // The longer signs must come first: "<=err" would otherwise be taken as "<" with the unknown
      // name "=err".
      static constexpr std::array<const char*, 5> kComparisons = {"<=", ">=", "<", ">", "="};
      const char* comparison = "";
      for (const char* c : kComparisons) {
        if (value.startsWith(QLatin1String(c))) {
          comparison = c;
          break;
        }
      }
      const std::optional<int> severity = NumberOrName(value.mid(static_cast<qsizetype>(std::strlen(comparison))), 7,
                                                       kSeverities.data(), {{"error", 3}, {"warn", 4}});
      if (!severity) {
        problem("no such severity");
        continue;
      }
      // The numbers grow as severity falls: "<=warning" is 0..4, warning and worse.
      const std::string_view c = comparison;
      // "<warning" gives 0 to 3 and ">warning" 5 to 7. At the ends the range turns empty, as in
      // ">debug" with 8 to 7, and the term then holds for no line.
      term.low = c == "<=" || c == "<" ? 0 : c == ">" ? *severity + 1 : *severity;
      term.high = c == ">=" || c == ">" ? 7 : c == "<" ? *severity - 1 : *severity;
    }
    // Reached by accepted terms only, so a field term with a problem does not set it.
    fieldTerms_ = fieldTerms_ || term.field != Field::kText;
    terms_.push_back(std::move(term));
  }
  return problems;
}

// Tells whether the term's condition is met, without regard to `exclude`, which the caller
// applies. A missing field or priority counts as not met, so -host:a and -sev:err keep lines that
// have none.
bool LineFilter::Holds(const Term& term, const QString& shown, const SyslogFields& fields, bool utf8,
                       std::optional<std::optional<IpAddress>>& sender) {
  switch (term.field) {
    case Field::kText:
      return term.regex ? term.regex->match(shown).hasMatch() : shown.contains(term.text, Qt::CaseInsensitive);
    case Field::kMessage: return ShownLine(fields.message, utf8).contains(term.text, Qt::CaseInsensitive);
    case Field::kHost:
    case Field::kApp: {
      const std::string_view field = term.field == Field::kHost ? fields.host : fields.app;
      // Needed for patterns such as "*", which would otherwise match a line that has no host or
      // app.
      if (field.empty()) return false;
      const QString value = ShownLine(field, utf8);
      return term.wildcards
                 ? WildcardMatches(term.text, value.size(), [&](qsizetype t) { return value[t].toCaseFolded(); })
                 : value.compare(term.text, Qt::CaseInsensitive) == 0;
    }
    case Field::kSender:
      // The outer optional says whether the address was parsed, the inner whether it was one; a
      // sender that is no address is thus not parsed again for the next term.
      if (!sender) sender = ParseIpAddress(fields.sender);
      return *sender && term.network->Contains(**sender);
    case Field::kSeverity:
      return fields.priority && fields.priority->severity >= term.low && fields.priority->severity <= term.high;
    case Field::kFacility:
      return fields.priority && fields.priority->facility >= term.low && fields.priority->facility <= term.high;
  }
  return false;
}

bool LineFilter::Keeps(const QString& shown, const SyslogFields& fields, bool utf8) const {
  const std::optional<SyslogPriority>& priority = fields.priority;
  // A negative minimum means no limit. Larger numbers are milder, so with 4 a line of severity 5
  // is dropped, and so is a line without a priority.
  if (minimumSeverity_ >= 0 && (!priority || priority->severity > minimumSeverity_)) return false;
  // The sender's address, read once for all sender terms.
  std::optional<std::optional<IpAddress>> sender;
  return std::all_of(terms_.begin(), terms_.end(),
                     [&](const Term& term) { return Holds(term, shown, fields, utf8, sender) != term.exclude; });
}

// The counterpart of Holds for a line whose shown text is its bytes. It relies on the caller for
// that: the expression is told the subject is ASCII, and nothing here decodes an escape.
bool LineFilter::HoldsBytes(const Term& term, ShownBytes& line) {
  switch (term.field) {
    case Field::kText:
      if (term.regex) {
        // A line without the text every match holds is not matched at all.
        if (!term.folded.empty() && FindNoCase(line.Text(), term.folded) == std::string_view::npos) return false;
        if (term.bytesRegex) {
          switch (term.bytesRegex->Match(line.Text(), line.Scratch(), BytesRegex::Subject::kAscii)) {
            case BytesRegex::Result::kMatch: return true;
            case BytesRegex::Result::kNoMatch: return false;
            // Not to be taken as no match, which would drop a line the view shows; the
            // QRegularExpression below decides.
            default: break;  // undecided within the limits: as the view decides
          }
        }
        return term.regex->match(QString::fromLatin1(line.Text())).hasMatch();
      }
      // A text that is not ASCII cannot occur in an ASCII line, so the answer is false, and an
      // excluding term then keeps the line.
      return term.ascii && FindNoCase(line.Text(), term.folded) != std::string_view::npos;
    case Field::kMessage: return term.ascii && FindNoCase(line.Fields().message, term.folded) != std::string_view::npos;
    case Field::kHost:
    case Field::kApp: {
      const SyslogFields& fields = line.Fields();
      const std::string_view field = term.field == Field::kHost ? fields.host : fields.app;
      if (field.empty()) return false;
      if (term.wildcards) {
        return WildcardMatches(term.text, static_cast<qsizetype>(field.size()), [&](qsizetype t) {
          // Lowering A to Z is the whole of case folding for ASCII, so this gives the same
          // characters as toCaseFolded in Holds.
          return QChar(static_cast<char16_t>(AsciiLower(field[static_cast<std::size_t>(t)])));
        });
      }
      return term.ascii && EqualsFolded(field, term.folded);
    }
    case Field::kSender: {
      const std::optional<IpAddress>& sender = line.Sender();
      return sender && term.network->Contains(*sender);
    }
    case Field::kSeverity: {
      const std::optional<SyslogPriority>& priority = line.Fields().priority;
      return priority && priority->severity >= term.low && priority->severity <= term.high;
    }
    case Field::kFacility: {
      const std::optional<SyslogPriority>& priority = line.Fields().priority;
      return priority && priority->facility >= term.low && priority->facility <= term.high;
    }
  }
  return false;
}

bool LineFilter::KeepsBytes(ShownBytes& line) const {
  // Comes before the choice of order below: reading the priority parses the fields, so HasFields
  // is true by then and fieldsFirst_ is used.
  if (minimumSeverity_ >= 0) {
    const std::optional<SyslogPriority>& priority = line.Fields().priority;
    if (!priority || priority->severity > minimumSeverity_) return false;
  }
  for (const std::size_t k : line.HasFields() ? fieldsFirst_ : textsFirst_) {
    const Term& term = terms_[k];
    // A wanted term that does not hold and an excluding term that does both end the check; without
    // terms the line is kept.
    if (HoldsBytes(term, line) == term.exclude) return false;
  }
  return true;
}

QStringList LineFilter::RequiredTexts() const {
  QStringList texts;
  for (const Term& term : terms_) {
    // Only these texts are sure to stand in the shown text of each line kept. An expression has no
    // fixed text, an excluding term asks for absence, and field terms, msg among them, are left
    // out.
    if (term.field == Field::kText && !term.exclude && !term.regex) texts.append(term.text);
  }
  return texts;
}

// Writes a term in the form Tokens reads back. `field` goes in unchecked and should be a name
// KnownField accepts, or the term is read as plain text.
QString FilterTerm(std::string_view field, std::string_view value, bool exclude) {
  QString term = exclude ? QStringLiteral("-") : QString();
  term += QString::fromUtf8(field.data(), static_cast<qsizetype>(field.size()));
  term += QLatin1Char(':');
  // An empty value becomes "", which ReadTerms reports as having no value.
  const bool quoted = value.empty() || std::ranges::any_of(value, [](char c) {
                        // The cast keeps bytes from 0x80 on, negative where char is signed, from
                        // counting as blanks.
                        return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\\';
                      });
  if (!quoted) return term + QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
  std::string inner;
  for (char c : value) {
    // Undoes what Tokens does inside quotes: the value a "b" is written "a \"b\"" and read back
    // unchanged.
    if (c == '"' || c == '\\') inner += '\\';
    inner += c;
  }
  return term + QLatin1Char('"') + QString::fromStdString(inner) + QLatin1Char('"');
}

}  // namespace server
