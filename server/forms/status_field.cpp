/*
 * Picks the longest form of a text that fits the label's width. SetTexts() and a resize both lead
 * to Choose(), which measures the stored texts; the hints' widths come from those texts too, not
 * from the one shown.
 */
#include "server/forms/status_field.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace server {

StatusField::StatusField(QWidget* parent) : QLabel(parent) {}

void StatusField::SetTexts(const QString& full, const QString& shortForm, const QString& tip) {
  if (toolTip() != tip) setToolTip(tip);
  if (full == full_ && shortForm == short_) return;
  // A new text of the same width leaves the hints as they were, so the status bar need not be laid
  // out again.
  const bool hintChanged = fontMetrics().horizontalAdvance(full) != fontMetrics().horizontalAdvance(full_) ||
                           fontMetrics().horizontalAdvance(shortForm) != fontMetrics().horizontalAdvance(short_);
  full_ = full;
  short_ = shortForm;
  if (hintChanged) updateGeometry();
  Choose();
}

void StatusField::SetModest(bool modest) {
  if (modest == modest_) return;
  modest_ = modest;
  // Choose() does not look at modest_; if the layout answers with another width, resizeEvent()
  // chooses again.
  updateGeometry();
}

QSize StatusField::sizeHint() const {
  const QSize hint = QLabel::sizeHint();
  return {fontMetrics().horizontalAdvance(modest_ ? short_ : full_) + 2 * margin() + 4, hint.height()};
}

QSize StatusField::minimumSizeHint() const {
  // A minimum of one pixel lets the layout squeeze an ordinary field.
  return {modest_ ? sizeHint().width() : 1, QLabel::minimumSizeHint().height()};
}

void StatusField::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Choose();
}

void StatusField::Choose() {
  const QFontMetrics metrics = fontMetrics();
  const int room = contentsRect().width();
  QString shown;
  if (metrics.horizontalAdvance(full_) <= room) {
    shown = full_;
  } else if (metrics.horizontalAdvance(short_) <= room) {
    shown = short_;
  } else {
    shown = metrics.elidedText(short_, Qt::ElideRight, room);
  }
  if (text() != shown) setText(shown);
}

}  // namespace server
