#include "platform/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {

void ReportError(std::string_view what, int err) {
  std::fprintf(stderr, "%s: %.*s: %s\n", program_invocation_short_name, static_cast<int>(what.size()), what.data(),
               std::strerror(err));
}

void ReportError(std::string_view what, const Error& err) {
  const std::string described = err.Describe();
  std::fprintf(stderr, "%s: %.*s: %s\n", program_invocation_short_name, static_cast<int>(what.size()), what.data(),
               described.c_str());
}

}  // namespace platform
