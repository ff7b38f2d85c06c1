#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace platform {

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
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be in `buffer`.
  const char* message = strerror_r(code_, buffer, sizeof buffer);
  if (!text.empty()) text += ": ";
  text += message;
  return text;
}

}  // namespace platform
