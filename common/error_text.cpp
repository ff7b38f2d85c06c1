#include "common/error_text.h"

#include <cstring>
#include <string>

namespace {

// strerror_r comes in two flavours; these overloads take whichever the C
// library declares.
[[maybe_unused]] const char* MessageOf(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* MessageOf(const char* result, const char*) { return result; }

}  // namespace

std::string GetErrorText(std::int64_t code) {
  const auto number = static_cast<std::int32_t>(static_cast<std::uint32_t>(code));
  char buffer[512] = {};
  const char* message = MessageOf(strerror_r(number, buffer, sizeof buffer), buffer);
  std::string text = "(" + std::to_string(number) + ")";
  if (message != nullptr && message[0] != '\0') {
    text.append(message, strnlen(message, sizeof buffer - 1));
  } else {
    text += "Unknown error " + std::to_string(number);
  }
  text += "\r\n";
  return text;
}
