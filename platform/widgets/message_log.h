// A test hook on the message-box seam, for tests that run a real program.
//
// A test cannot install its handler in another process, so a program calls
// InstallMessageLogFromEnvironment() once at start: when VELTRAD_MESSAGE_LOG
// names a file, every message box from then on is appended to that file
// (caption, a line feed, text, a line feed, a form feed, a line feed) and
// answered at once with its first button, instead of being shown. Without
// the variable nothing changes.
#pragma once

namespace platform {

void InstallMessageLogFromEnvironment();

}  // namespace platform
