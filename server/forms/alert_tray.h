// The tray icon's mark of alerts that the user has not seen: one for
// warnings (and alerts of lines that are not errors), one for error and
// worse, drawn onto the program's icon.
#pragma once

#include <QIcon>

namespace server {

enum class TrayMark { None, Warning, Error };

// The mark an alert of a line of `severity` asks for (-1: no priority).
TrayMark MarkOf(int severity);

// `base` with `mark` drawn in its lower right corner, in each of the tray's
// sizes; `base` itself for none.
QIcon MarkedIcon(const QIcon& base, TrayMark mark);

}  // namespace server
