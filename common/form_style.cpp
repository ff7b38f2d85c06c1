/*
 * Supplies the forms' font, maps window states to stored numbers and back, and centres a window in
 * the screen area that panels leave free.
 */
#include "common/form_style.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

QFont FormFont() {
  QFont font;
  font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
  font.setPixelSize(12);
  return font;
}

Qt::WindowStates WindowStateFromSetting(int setting) {
  switch (setting) {
    case 1: return Qt::WindowMinimized;
    case 2: return Qt::WindowMaximized;
    default: return Qt::WindowNoState;
  }
}

int WindowStateSetting(Qt::WindowStates state) {
  // The state is a set of flags: a window minimized while maximized can carry both, and this order
  // stores 1 for it.
  if (state & Qt::WindowMinimized) return 1;
  if (state & Qt::WindowMaximized) return 2;
  return 0;
}

void CentreOnScreen(QWidget* window) {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    window->move(screen->availableGeometry().center() - window->rect().center());
  }
}
