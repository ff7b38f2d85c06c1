/*
 * Maps a line's severity to a tray mark and paints that mark as a coloured dot on a copy of the
 * icon.
 */
#include "server/forms/alert_tray.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>

namespace server {

// 3 gives Error; 4 and -1 both give Warning, never None.
TrayMark MarkOf(int severity) { return severity >= 0 && severity <= 3 ? TrayMark::Error : TrayMark::Warning; }

QIcon MarkedIcon(const QIcon& base, TrayMark mark) {
  if (mark == TrayMark::None) return base;
  const QColor fill = mark == TrayMark::Error ? QColor(0xd0, 0x10, 0x10) : QColor(0xf0, 0xa0, 0x00);
  QIcon marked;
  for (const int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap = base.pixmap(size, size);
    // Without a picture at this size the dot is still drawn, on a transparent square.
    if (pixmap.isNull()) {
      pixmap = QPixmap(size, size);
      pixmap.fill(Qt::transparent);
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Measured from the pixmap, which may be smaller than asked: 32 wide gives a 16 wide dot
    // starting at 16.
    const qreal d = pixmap.width() * 0.5;
    const QRectF dot(pixmap.width() - d, pixmap.height() - d, d, d);
    painter.setPen(QPen(Qt::white, pixmap.width() / 16.0 + 0.5));
    painter.setBrush(fill);
    painter.drawEllipse(dot.adjusted(1, 1, -1, -1));
    painter.end();
    marked.addPixmap(pixmap);
  }
  return marked;
}

}  // namespace server
