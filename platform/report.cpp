/*
 * Prints one-line failure reports to stderr; both ReportError overloads turn their error into text
 * and pass it to ReportFailure.
 */
#include "platform/report.h"

#include <cerrno>
#include <cstdio>
#include <string>

namespace platform {

void ReportError(std::string_view what, int err) { ReportFailure(what, ErrorText(err)); }

// Breaks inside the text stay: "a\nb\r\n" gives "a\nb". The result points into the caller's
// characters, so it must not outlive them.
std::string_view WithoutLineBreaks(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

void ReportText(std::string_view text) {
  text = WithoutLineBreaks(text);
  std::fprintf(stderr, "%s: %.*s\n", program_invocation_short_name, static_cast<int>(text.size()), text.data());
}

void ReportFailure(std::string_view what, std::string_view detail) {
  // The precision bounds each view, which need not end in NUL; printf takes it as an int.
  std::fprintf(stderr, "%s: %.*s: %.*s\n", program_invocation_short_name, static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
}

void ReportError(std::string_view what, const Error& err) { ReportFailure(what, err.Describe()); }

}  // namespace platform
