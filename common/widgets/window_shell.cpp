/*
 * Translates between a Qt window and its stored placement, and gathers the program's icon from its
 * resources. CapturePlacement reads a window into a placement, and PlaceWindow and ToQtState serve
 * the way back. BringOnVirtualScreen corrects a placement, not a window, so it has to run before
 * PlaceWindow to have an effect.
 */
#include "common/widgets/window_shell.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QWidget>

namespace shell {

Qt::WindowStates ToQtState(WindowState state) {
  switch (state) {
    case WindowState::Minimized: return Qt::WindowMinimized;
    case WindowState::Maximized: return Qt::WindowMaximized;
    // Also takes stored numbers outside the three named states.
    default: return Qt::WindowNoState;
  }
}

void CapturePlacement(const QWidget& window, WindowPlacement& placement) {
  const Qt::WindowStates state = window.windowState();
  // Qt can set both flags at once; a maximized window that was then minimized counts as minimized.
  if (state & Qt::WindowMinimized) {
    placement.state = WindowState::Minimized;
  } else if (state & Qt::WindowMaximized) {
    placement.state = WindowState::Maximized;
  } else {
    placement.state = WindowState::Normal;
    // x() and y() include the frame while width() and height() exclude it, matching move() and
    // resize() in PlaceWindow.
    placement.top = window.y();
    placement.left = window.x();
    placement.height = window.height();
    placement.width = window.width();
  }
}

void PlaceWindow(QWidget& window, const WindowPlacement& placement) {
  window.move(placement.left, placement.top);
  window.resize(placement.width, placement.height);
}

std::optional<ScreenSize> VirtualScreenSize() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::nullopt;
  const QRect desktop = screen->virtualGeometry();
  return ScreenSize{desktop.width(), desktop.height()};
}

void BringOnVirtualScreen(WindowPlacement& placement) {
  if (const std::optional<ScreenSize> screen = VirtualScreenSize()) BringOnScreen(placement, *screen);
}

QIcon ProgramIcon(const char* name) {
  // The icon theme's layout: one folder per size, "16x16" and so on.
  const QDir icons(QStringLiteral(":/veltrad/icons"));
  const QString file = QStringLiteral("/apps/") + QString::fromLatin1(name) + QStringLiteral(".png");
  QIcon icon;
  for (const QString& size : icons.entryList(QDir::Dirs)) {
    // For size "16x16" and name "veltrad" this is ":/veltrad/icons/16x16/apps/veltrad.png"; sizes
    // without that file are skipped.
    const QFileInfo png(icons.filePath(size + file));
    if (png.exists()) icon.addFile(png.filePath());
  }
  return icon;
}

}  // namespace shell
