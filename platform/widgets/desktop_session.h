// The desktop session's request to end (log-off, shutdown), which only a GUI
// application receives: kept apart from session_end.h so that the rest of
// platform/ needs no Qt GUI.
#pragma once

#include "platform/session_end.h"

namespace platform {

// From now on the desktop session's end request (commitDataRequest of the
// running QGuiApplication) arrives as watcher.logOff(). Does nothing without
// a QGuiApplication or where Qt has no session management.
void ForwardDesktopSessionEnd(SessionEndWatcher& watcher);

}  // namespace platform
