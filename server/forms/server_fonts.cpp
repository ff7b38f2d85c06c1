#include "server/forms/server_fonts.h"

#include <QString>
#include <QStringList>

namespace server {

QFont FixedFont() {
  QFont font;
  font.setFamilies(QStringList{QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic")});
  font.setPixelSize(12);
  font.setStyleHint(QFont::Monospace);
  // The memos show log lines and traces, printable ASCII: shaping them
  // changes nothing on screen and was half the cost of laying out a memo
  // that a flood replaces 25 times a second. Scripts that need shaping
  // still get it.
  font.setStyleStrategy(QFont::PreferNoShaping);
  return font;
}

QFont BackslashFont() {
  QFont font;
  font.setFamilies(QStringList{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono")});
  font.setPixelSize(12);
  font.setStyleHint(QFont::Monospace);
  return font;
}

QFont TableFont() {
  QFont font = FixedFont();
  font.setFamilies(BackslashFont().families() + FixedFont().families());
  return font;
}

}  // namespace server
