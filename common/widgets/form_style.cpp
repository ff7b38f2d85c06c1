/*
 * Supplies the font with its fallback families and the centring used by forms.
 */
#include "common/widgets/form_style.h"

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

void CentreOnScreen(QWidget* window) {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // On a 1920x1080 area, a 208x124 window moves to 959-103, 539-61 = 856, 478.
    window->move(screen->availableGeometry().center() - window->rect().center());
  }
}
