#include "server/server_fonts.h"

#include <QString>
#include <QStringList>

namespace {

QFont Font12(const char* designed, const char* standIn) {
  QFont font;
  font.setFamilies(QStringList{QString::fromUtf8(designed), QString::fromUtf8(standIn)});
  font.setPixelSize(12);
  return font;
}

}  // namespace

QFont FormFont() { return Font12("ＭＳ Ｐゴシック", "IPAPGothic"); }

QFont FixedFont() {
  QFont font = Font12("ＭＳ ゴシック", "IPAGothic");
  font.setStyleHint(QFont::Monospace);
  return font;
}
