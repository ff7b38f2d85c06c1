// The parts of a main window that every program handles alike: where it is
// placed, and what its state is in stored terms.
#pragma once

#include <optional>

#include <Qt>

#include "common/window_placement.h"

class QIcon;
class QWidget;

namespace shell {

Qt::WindowStates ToQtState(WindowState state);

// The window's state now and, while it is in the normal state, the position of
// its frame and the size inside it; a minimized or maximized window keeps the
// geometry of `placement` it was last seen with.
void CapturePlacement(const QWidget& window, WindowPlacement& placement);

// Moves the window's frame to the stored position and sizes the inside; the
// state is the caller's to apply (a program sets it at a moment of its own).
void PlaceWindow(QWidget& window, const WindowPlacement& placement);

// The virtual geometry of the screens; none without a screen.
std::optional<ScreenSize> VirtualScreenSize();

// BringOnScreen against the virtual geometry of the screens, when there is one.
void BringOnVirtualScreen(WindowPlacement& placement);

// The program icon `name` (veltrad, pondrel) in every size that the program
// carries (see veltrad_add_icon_resource), so that the title bar, the task
// bar, the tray and the About dialog each draw a size made for them rather
// than a scaled one. Empty when the program carries no such icon.
QIcon ProgramIcon(const char* name);

}  // namespace shell
