// A stored line's bytes searched as the view searches the text it shows, for
// checks of many lines: where the shown text is the bytes themselves
// (BytesAreShown), a text is found, a field compared and a regular
// expression matched on the bytes, without making a QString of the line.
// LineFilter::KeepsBytes is the filter's own form of it; the history's
// search finds texts and matches expressions on the bytes with the same
// parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

#include "common/syslog/syslog_fields.h"
#include "platform/ip_address.h"
#include "platform/ip_network.h"

namespace server {

// Where `needle` first occurs in `text`, comparing ASCII letters without
// case; npos when nowhere. Vectorised where the machine has SSE2.
std::size_t FindNoCase(std::string_view text, std::string_view needle);

// Whether ShownLine(line, utf8) is `line`'s bytes, one character each: every
// byte is ASCII and, with `utf8`, no escape "<XX>" holds a byte that may
// start a UTF-8 sequence (C0 to FF). `line` is without its CR LF. Every line
// the receiver stores is ASCII; only UTF-8 it escaped may show otherwise.
bool BytesAreShown(std::string_view line, bool utf8);

// ASCII text, in lower case, that every match of the view's expression
// `pattern` (caseless) holds when it matches an ASCII line: the longest run
// of plain characters outside groups and classes that no quantifier may
// leave out. Empty when the pattern has none, or when it is not read that
// simply: an alternative at the top, inline options, verbs, quoting, escapes
// other than of punctuation and of classes of characters. A line without it
// does not match, and need not be matched.
std::string NecessaryLiteral(const QString& pattern);

class RegexScratch;

// One regular expression of the view's (QRegularExpression with
// CaseInsensitiveOption, which is PCRE2 with UTF and caseless matching) for
// UTF-8 bytes: PCRE2's 8-bit library with the same options, compiled by its
// JIT where the machine has one, so a line is neither widened to UTF-16 nor
// given a match object of its own. A pattern that is ASCII is compiled a
// second time without UTF for subjects that are ASCII: there both match the
// same, and without UTF a letter has only its two cases (with it, "s" is
// also the long s and "k" the Kelvin sign), which PCRE2 looks for ahead of
// a match far faster. It may be shared by threads, each matching with a
// RegexScratch of its own.
class BytesRegex {
 public:
  // The compiled expression; none when PCRE2 refuses `pattern`, with its
  // reason in `error` when given.
  static std::shared_ptr<const BytesRegex> Make(const QString& pattern, QString* error = nullptr);
  ~BytesRegex();
  BytesRegex(const BytesRegex&) = delete;
  BytesRegex& operator=(const BytesRegex&) = delete;

  enum class Result { kMatch, kNoMatch, kNotUtf8, kOverLimit };
  // What is known of a subject: nothing, valid UTF-8, ASCII.
  enum class Subject { kUnchecked, kUtf8, kAscii };
  // Matches `subject`, UTF-8. kOverLimit: it backtracked past
  // RegexScratch::kMatchLimit, or ran out of its JIT stack, and did not decide.
  Result Match(std::string_view subject, RegexScratch& scratch, Subject known = Subject::kUnchecked) const;

 private:
  struct Code;
  struct Key {
    explicit Key() = default;
  };

 public:
  BytesRegex(Key, std::unique_ptr<Code> utf, std::unique_ptr<Code> ascii);  // Make's

 private:
  std::unique_ptr<Code> utf_;
  std::unique_ptr<Code> ascii_;  // none when the pattern is not ASCII
};

// What matching needs beside the expression (match data, a context with the
// match limit, a JIT stack), made once and used for many matches on one
// thread at a time.
class RegexScratch {
 public:
  static constexpr std::uint32_t kMatchLimit = 1'000'000;

  RegexScratch();  // throws std::bad_alloc when PCRE2 has no memory for it
  ~RegexScratch();
  RegexScratch(const RegexScratch&) = delete;
  RegexScratch& operator=(const RegexScratch&) = delete;

 private:
  friend class BytesRegex;
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// A stored line whose shown text is its bytes (BytesAreShown), with what
// filters read of it worked out on first use and kept for all of them: its
// fields and its sender's address.
class ShownBytes {
 public:
  // `line` without its CR LF; it, `scratch` and `fields` outlive this.
  // `fields`, when given, are ParseLogLine(line)'s, parsed already.
  ShownBytes(std::string_view line, RegexScratch& scratch, const SyslogFields* fields = nullptr)
      : line_(line), scratch_(scratch), fields_(fields) {}

  std::string_view Text() const { return line_; }
  bool HasFields() const { return fields_ != nullptr; }
  const SyslogFields& Fields() {
    if (fields_ == nullptr) fields_ = &parsed_.emplace(ParseLogLine(line_));
    return *fields_;
  }
  const std::optional<IpAddress>& Sender() {
    if (!sender_) sender_ = ParseIpAddress(Fields().sender);
    return *sender_;
  }
  RegexScratch& Scratch() { return scratch_; }

 private:
  std::string_view line_;
  RegexScratch& scratch_;
  const SyslogFields* fields_;
  std::optional<SyslogFields> parsed_;
  std::optional<std::optional<IpAddress>> sender_;
};

}  // namespace server
