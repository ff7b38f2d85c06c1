// A failure that the programs cannot show anywhere else (no window yet, no
// trace switched on) and must not drop silently: one line on stderr.
#pragma once

#include <string_view>

#include "platform/error.h"

namespace platform {

// Writes "<program>: <what>: <error text>" and a line break to stderr.
void ReportError(std::string_view what, int err);

// `text` without the line breaks (CR, LF) at its end: the system's error
// texts and the trace lines end with CR LF, a report or a message does not.
std::string_view WithoutLineBreaks(std::string_view text);

// Writes "<program>: <text>" and a line break to stderr; line breaks (CR LF
// or LF) at the end of `text` are left out.
void ReportText(std::string_view text);

// Writes "<program>: <what>: <detail>" and a line break to stderr.
void ReportFailure(std::string_view what, std::string_view detail);

// Writes "<program>: <what>: <call> <path>: <error text>" and a line break to
// stderr (see Error::Describe).
void ReportError(std::string_view what, const Error& err);

}  // namespace platform
