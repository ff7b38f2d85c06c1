/*
 * Builds a 12-pixel font from two Japanese families, the first preferred, with a monospace style
 * hint.
 */
#include "server/server_fonts.h"

#include <QString>
#include <QStringList>

namespace server {

QFont FixedFont() {
  QFont font;
  font.setFamilies(QStringList{QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic")});
  font.setPixelSize(12);
  font.setStyleHint(QFont::Monospace);
  return font;
}

}  // namespace server
