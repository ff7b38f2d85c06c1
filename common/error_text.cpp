#include "common/error_text.h"

#include <string>

#include "platform/error.h"

std::string GetErrorText(std::int64_t code) {
  const auto number = static_cast<std::int32_t>(static_cast<std::uint32_t>(code));
  return "(" + std::to_string(number) + ")" + platform::ErrorText(number) + "\r\n";
}
