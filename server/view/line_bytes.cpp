#include "server/view/line_bytes.h"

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

BytesRegex::BytesRegex(Key, std::unique_ptr<Code> code) : code_(std::move(code)) {}

BytesRegex::~BytesRegex() = default;

std::shared_ptr<const BytesRegex> BytesRegex::Make(const QString& pattern, QString* error) {
  const QByteArray bytes = pattern.toUtf8();
  int code = 0;
  PCRE2_SIZE offset = 0;
  auto compiled = std::make_unique<Code>();
  // QRegularExpression's own options for CaseInsensitiveOption.
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(bytes.constData()), static_cast<PCRE2_SIZE>(bytes.size()),
                                 PCRE2_UTF | PCRE2_CASELESS, &code, &offset, nullptr);
  if (compiled->code == nullptr) {
    if (error != nullptr) {
      std::array<PCRE2_UCHAR, 256> message{};
      pcre2_get_error_message(code, message.data(), message.size());
      *error = QString::fromUtf8(reinterpret_cast<const char*>(message.data()));
    }
    return nullptr;
  }
  // Without the JIT (a machine it does not support) the interpreter matches the same.
  compiled->jit = pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE) == 0;
  return std::make_shared<const BytesRegex>(Key{}, std::move(compiled));
}

BytesRegex::Result BytesRegex::Match(std::string_view subject, RegexScratch& scratch, bool checked) const {
  const auto bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
  pcre2_match_data* data = scratch.parts_->data.get();
  pcre2_match_context* context = scratch.parts_->context.get();
  // The JIT's own entry skips pcre2_match's checks, the subject's UTF-8 among them.
  const int rc = code_->jit && checked ? pcre2_jit_match(code_->code, bytes, subject.size(), 0, 0, data, context)
                                       : pcre2_match(code_->code, bytes, subject.size(), 0,
                                                     checked ? PCRE2_NO_UTF_CHECK : 0, data, context);
  if (rc >= 0) return Result::kMatch;
  if (rc == PCRE2_ERROR_NOMATCH) return Result::kNoMatch;
  if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) return Result::kNotUtf8;
  return Result::kOverLimit;  // match or depth limit, JIT stack, no memory
}

}  // namespace server
