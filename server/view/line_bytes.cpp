#include "server/view/line_bytes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <new>
#include <utility>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace server {

namespace {

constexpr std::array<unsigned char, 256> kLower = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c + 32);
  return table;
}();

unsigned char Lower(char c) { return kLower[static_cast<unsigned char>(c)]; }

bool EqualNoCase(const char* a, const char* b, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    if (Lower(a[k]) != Lower(b[k])) return false;
  }
  return true;
}

bool AllAscii(std::string_view text) {
  const char* data = text.data();
  std::size_t at = 0;
#ifdef __SSE2__
  __m128i any = _mm_setzero_si128();
  for (; at + 16 <= text.size(); at += 16) {
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)));
  }
  if (_mm_movemask_epi8(any) != 0) return false;
#endif
  unsigned char rest = 0;
  for (; at < text.size(); ++at) rest |= static_cast<unsigned char>(data[at]);
  return rest < 0x80;
}

}  // namespace

std::size_t FindNoCase(std::string_view text, std::string_view needle) {
  const std::size_t n = needle.size();
  if (n == 0) return 0;
  if (text.size() < n) return std::string_view::npos;
  const char* data = text.data();
  const std::size_t last = text.size() - n;  // the last start there is room for
  std::size_t at = 0;
#ifdef __SSE2__
  // Candidates where the first and the last byte of the needle match, 16
  // starts at once; setting bit 5 folds upper-case letters (and turns some
  // other bytes into others, which the full compare then refuses).
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i first = _mm_set1_epi8(static_cast<char>(needle[0] | 0x20));
  const __m128i final = _mm_set1_epi8(static_cast<char>(needle[n - 1] | 0x20));
  const auto block = [&](std::size_t from) {
    const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from)), fold);
    const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from + n - 1)), fold);
    auto mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
    while (mask != 0) {
      const std::size_t start = from + static_cast<std::size_t>(std::countr_zero(mask));
      if (EqualNoCase(data + start, needle.data(), n)) return start;
      mask &= mask - 1;
    }
    return std::string_view::npos;
  };
  for (; at + 16 <= last + 1; at += 16) {
    if (const std::size_t found = block(at); found != std::string_view::npos) return found;
  }
  // The starts left over, as the last 16: those before them were refused already.
  if (at <= last && at >= 16) return block(last + 1 - 16);
#endif
  const unsigned char head = Lower(needle[0]);
  for (; at <= last; ++at) {
    if (Lower(data[at]) == head && EqualNoCase(data + at, needle.data(), n)) return at;
  }
  return std::string_view::npos;
}

bool BytesAreShown(std::string_view line, bool utf8) {
  if (!AllAscii(line)) return false;
  if (!utf8) return true;
  // ShownLine decodes only runs of escapes that start with a UTF-8 lead byte.
  for (std::size_t at = line.find('<'); at != std::string_view::npos && at + 3 < line.size();
       at = line.find('<', at + 1)) {
    const char lead = line[at + 1];
    if (lead >= 'C' && lead <= 'F' && line[at + 3] == '>') return false;
  }
  return true;
}

namespace {

// The end of the class that starts at `at` ("["), past its "]"; -1 when it
// does not end.
qsizetype ClassEnd(const QString& p, qsizetype at) {
  qsizetype k = at + 1;
  if (k < p.size() && p[k] == QLatin1Char('^')) ++k;
  if (k < p.size() && p[k] == QLatin1Char(']')) ++k;  // a "]" first is itself
  while (k < p.size()) {
    const QChar c = p[k];
    if (c == QLatin1Char('\\')) {
      k += 2;
    } else if (c == QLatin1Char('[') && k + 1 < p.size() &&
               (p[k + 1] == QLatin1Char(':') || p[k + 1] == QLatin1Char('.') || p[k + 1] == QLatin1Char('='))) {
      // "[:alpha:]" and its kin, up to the same mark and "]".
      const qsizetype close = p.indexOf(QString(p[k + 1]) + QLatin1Char(']'), k + 2);
      if (close < 0) return -1;
      k = close + 2;
    } else if (c == QLatin1Char(']')) {
      return k + 1;
    } else {
      ++k;
    }
  }
  return -1;
}

// The end of the group that starts at `at` ("("), past its ")"; -1 when it
// does not end.
qsizetype GroupEnd(const QString& p, qsizetype at) {
  int depth = 0;
  for (qsizetype k = at; k < p.size();) {
    const QChar c = p[k];
    if (c == QLatin1Char('\\')) {
      k += 2;
    } else if (c == QLatin1Char('[')) {
      k = ClassEnd(p, k);
      if (k < 0) return -1;
    } else {
      if (c == QLatin1Char('(')) ++depth;
      if (c == QLatin1Char(')') && --depth == 0) return k + 1;
      ++k;
    }
  }
  return -1;
}

}  // namespace

std::string NecessaryLiteral(const QString& p) {
  if (p.contains(QLatin1String("(*")) || p.contains(QLatin1String("\\Q"))) return {};
  std::string best, run;
  bool lastInRun = false;  // the item before was the last character of `run`
  const auto breakRun = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
    lastInRun = false;
  };
  const auto literal = [&](QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u >= 0x7F) return breakRun();  // a control, or beyond ASCII: it may match ASCII by case
    run += static_cast<char>(u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u);
    lastInRun = true;
  };
  for (qsizetype k = 0; k < p.size();) {
    const QChar c = p[k];
    const char16_t u = c.unicode();
    if (u == '\\') {
      if (k + 1 >= p.size()) return {};
      const char16_t e = p[k + 1].unicode();
      const bool alnum = (e >= '0' && e <= '9') || (e >= 'A' && e <= 'Z') || (e >= 'a' && e <= 'z');
      if (e < 0x80 && !alnum) {
        literal(p[k + 1]);  // an escaped punctuation character is itself
      } else if (e < 0x80 &&
                 std::string_view("dDsSwWbBhHvVRXAzZGKntrfea").find(static_cast<char>(e)) != std::string_view::npos) {
        breakRun();  // a class of characters, an assertion or one character
      } else {
        return {};  // a back reference, a code, a property, a name: not read here
      }
      k += 2;
    } else if (u == '[') {
      k = ClassEnd(p, k);
      if (k < 0) return {};
      breakRun();
    } else if (u == '(') {
      if (k + 1 < p.size() && p[k + 1] == QLatin1Char('?') && !(k + 2 < p.size() && p[k + 2] == QLatin1Char(':'))) {
        return {};  // options, assertions, names, comments
      }
      k = GroupEnd(p, k);
      if (k < 0) return {};
      breakRun();
    } else if (u == '|' || u == ')') {
      return {};
    } else if (u == '*' || u == '?' || u == '{') {
      // The item before may be left out: not part of the run.
      if (lastInRun) run.pop_back();
      breakRun();
      ++k;
      if (u == '{') {
        while (k < p.size() && (p[k].isDigit() || p[k] == QLatin1Char(',') || p[k] == QLatin1Char(' '))) ++k;
        if (k < p.size() && p[k] == QLatin1Char('}')) ++k;
      }
      continue;
    } else if (u == '+' || u == '.' || u == '^' || u == '$' || u == ']' || u == '}') {
      breakRun();  // "+" keeps the item before, once at least
      ++k;
    } else {
      literal(c);
      ++k;
    }
  }
  breakRun();
  return best;
}

struct BytesRegex::Code {
  pcre2_code* code = nullptr;
  bool jit = false;  // compiled by the JIT
  ~Code() { pcre2_code_free(code); }
};

struct RegexScratch::Parts {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data{nullptr, &pcre2_match_data_free};
  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context{nullptr, &pcre2_match_context_free};
  std::unique_ptr<pcre2_jit_stack, decltype(&pcre2_jit_stack_free)> stack{nullptr, &pcre2_jit_stack_free};
};

RegexScratch::RegexScratch() : parts_(std::make_unique<Parts>()) {
  // One pair is room enough to tell a match: a match with no room for all
  // its groups still counts (pcre2_match returns 0 for it).
  parts_->data.reset(pcre2_match_data_create(1, nullptr));
  parts_->context.reset(pcre2_match_context_create(nullptr));
  parts_->stack.reset(pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr));
  if (!parts_->data || !parts_->context || !parts_->stack) throw std::bad_alloc();
  pcre2_set_match_limit(parts_->context.get(), kMatchLimit);
  pcre2_jit_stack_assign(parts_->context.get(), nullptr, parts_->stack.get());
}

RegexScratch::~RegexScratch() = default;

BytesRegex::BytesRegex(Key, std::unique_ptr<Code> utf, std::unique_ptr<Code> ascii)
    : utf_(std::move(utf)), ascii_(std::move(ascii)) {}

BytesRegex::~BytesRegex() = default;

std::shared_ptr<const BytesRegex> BytesRegex::Make(const QString& pattern, QString* error) {
  const QByteArray bytes = pattern.toUtf8();
  int code = 0;
  const auto compile = [&](std::uint32_t options) {
    PCRE2_SIZE offset = 0;
    auto compiled = std::make_unique<Code>();
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(bytes.constData()),
                                   static_cast<PCRE2_SIZE>(bytes.size()), options, &code, &offset, nullptr);
    if (compiled->code == nullptr) return std::unique_ptr<Code>();
    // Without the JIT (a machine it does not support) the interpreter matches the same.
    compiled->jit = pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE) == 0;
    return compiled;
  };
  // QRegularExpression's own options for CaseInsensitiveOption.
  std::unique_ptr<Code> utf = compile(PCRE2_UTF | PCRE2_CASELESS);
  if (!utf) {
    if (error != nullptr) {
      std::array<PCRE2_UCHAR, 256> message{};
      pcre2_get_error_message(code, message.data(), message.size());
      *error = QString::fromUtf8(reinterpret_cast<const char*>(message.data()));
    }
    return nullptr;
  }
  // Without UTF an escape beyond 0xFF does not compile; then the UTF form
  // matches ASCII too.
  const bool ascii = std::all_of(pattern.begin(), pattern.end(), [](QChar c) { return c.unicode() < 0x80; });
  return std::make_shared<const BytesRegex>(Key{}, std::move(utf),
                                            ascii ? compile(PCRE2_CASELESS) : std::unique_ptr<Code>());
}

BytesRegex::Result BytesRegex::Match(std::string_view subject, RegexScratch& scratch, Subject known) const {
  const Code& code = known == Subject::kAscii && ascii_ ? *ascii_ : *utf_;
  const bool checked = known != Subject::kUnchecked;
  const auto bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
  pcre2_match_data* data = scratch.parts_->data.get();
  pcre2_match_context* context = scratch.parts_->context.get();
  // The JIT's own entry skips pcre2_match's checks, the subject's UTF-8 among them.
  const int rc = code.jit && checked ? pcre2_jit_match(code.code, bytes, subject.size(), 0, 0, data, context)
                                     : pcre2_match(code.code, bytes, subject.size(), 0,
                                                   checked ? PCRE2_NO_UTF_CHECK : 0, data, context);
  if (rc >= 0) return Result::kMatch;
  if (rc == PCRE2_ERROR_NOMATCH) return Result::kNoMatch;
  if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) return Result::kNotUtf8;
  return Result::kOverLimit;  // match or depth limit, JIT stack, no memory
}

}  // namespace server
