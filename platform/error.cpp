#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// strerror_r comes in two flavours; these overloads take whichever the C
// library declares. The GNU one returns the text, which need not be in the
// buffer.
[[maybe_unused]] const char* MessageOf(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* MessageOf(const char* result, const char*) { return result; }

}  // namespace

std::string ErrorText(int code) {
  char buffer[512] = {};
  const char* message = MessageOf(strerror_r(code, buffer, sizeof buffer), buffer);
  if (message == nullptr || message[0] == '\0') return "Unknown error " + std::to_string(code);
  return message;
}

Error Error::FromErrno(const char* call, std::string_view path) {
  const int code = errno;
  return Error(code, call, path);
}

std::string Error::Describe() const {
  std::string text = call_;
  if (!path_.empty()) {
    text += ' ';
    text += path_;
  }
  if (!text.empty()) text += ": ";
  text += ErrorText(code_);
  return text;
}

}  // namespace platform
