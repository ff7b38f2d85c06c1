/*
 * Lets a QTableView browse a list far longer than Qt rows could hold: the model carries just a
 * window of rows, about one screenful, and an outside scroll bar stands for the whole list.
 * Selection, current line and anchor are kept as 64-bit positions in that list, so they survive
 * scrolling. Keys, mouse, bar and jumps change those positions and move the window through
 * ScrollToTop; Mirror then copies the part inside the window to Qt's selection model. Changes Qt
 * makes itself come back through TakeQtSelection and TakeQtCurrent, and mirroring_ keeps the two
 * directions from echoing each other.
 */
#include "server/forms/history_table.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <QCoreApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>

#include "server/history/history_model.h"

namespace server {

HistoryTable::HistoryTable(QScrollBar* bar, QWidget* parent) : QTableView(parent), bar_(bar) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  bar_->setSingleStep(1);
  // ScrollToTop and Lay block the bar's signals while they set it, so this runs for moves from
  // outside, such as a drag or the wheel.
  connect(bar_, &QScrollBar::valueChanged, this, [this](int value) { ScrollToTop(TopOfBar(value)); });
}

HistoryTable::~HistoryTable() {
  // The callback captures this table, so it is taken back before the table goes.
  if (model_ != nullptr) model_->SetShownChanged(nullptr);
}

void HistoryTable::SetHistoryModel(HistoryModel* model) {
  model_ = model;
  setModel(model);
  model->SetShownChanged([this](bool reset) { ShownChanged(reset); });
  // Connected after setModel, which gives the view a new selection model; a connection made
  // earlier would stay on the old one.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &HistoryTable::TakeQtSelection);
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { TakeQtCurrent(current); });
  Lay();
}

std::uint64_t HistoryTable::Top() const { return model_ != nullptr ? model_->WindowFirst() : 0; }

int HistoryTable::FullRows() const {
  const int row = std::max(1, verticalHeader()->defaultSectionSize());
  return std::max(1, viewport()->height() / row);
}

// The highest top that still fills the view: 1000 lines with 40 full rows give 960, and 30 lines
// give 0.
std::uint64_t HistoryTable::MaxTop() const {
  const std::uint64_t size = model_ != nullptr ? model_->Size() : 0;
  const auto full = static_cast<std::uint64_t>(FullRows());
  return size > full ? size - full : 0;
}

// The bar is an int: past INT_MAX lines it moves in proportion.
int HistoryTable::BarValue(std::uint64_t top) const {
  const std::uint64_t max = MaxTop();
  if (max <= INT_MAX) return static_cast<int>(top);
  // With a max of twice INT_MAX, a top of 2147483647 gives 1073741823, and one bar step moves
  // about two lines.
  return static_cast<int>(static_cast<long double>(top) / static_cast<long double>(max) * INT_MAX);
}

std::uint64_t HistoryTable::TopOfBar(int value) const {
  const std::uint64_t max = MaxTop();
  if (max <= INT_MAX) return static_cast<std::uint64_t>(std::max(value, 0));
  return static_cast<std::uint64_t>(static_cast<long double>(value) / INT_MAX * static_cast<long double>(max));
}

// Clamps `top`, so callers may pass a position too near the end. The order matters: the window
// moves first, and Mirror comes last because the same row numbers now stand for other lines.
void HistoryTable::ScrollToTop(std::uint64_t top) {
  if (model_ == nullptr) return;
  top = std::min(top, MaxTop());
  // The row that shows only in part at the bottom is a row of the window
  // too. Rows that leave the window take Qt's selection with them, not ours.
  mirroring_ = true;
  model_->SetWindow(top, FullRows() + 1);
  mirroring_ = false;
  {
    // Unblocked, setValue would call back into ScrollToTop, and past INT_MAX lines the rounded bar
    // value would shift the top just chosen.
    const QSignalBlocker quiet(bar_);
    bar_->setValue(BarValue(top));
  }
  Mirror();
}

void HistoryTable::ScrollToEnd() { ScrollToTop(MaxTop()); }

void HistoryTable::GoTo(std::uint64_t position, bool atTop) {
  if (model_ == nullptr || position >= model_->Size()) return;
  selection_.clear();
  selection_.Add(position, position + 1);
  current_ = position;
  anchor_ = position;
  // Reveal does nothing when the line is already in view, so Mirror is still needed after it to
  // show the new selection.
  Reveal(position, atTop ? PositionAtTop : EnsureVisible);
  Mirror();
}

void HistoryTable::Reveal(std::uint64_t position, ScrollHint hint) {
  const auto full = static_cast<std::uint64_t>(FullRows());
  std::uint64_t top = Top();
  switch (hint) {
    case PositionAtTop: top = position; break;
    // With 40 full rows, position 100 at the bottom gives top 61, and at the centre top 80. The
    // tests before the subtractions keep the unsigned values from wrapping near the start.
    case PositionAtBottom: top = position + 1 >= full ? position + 1 - full : 0; break;
    case PositionAtCenter: top = position >= full / 2 ? position - full / 2 : 0; break;
    case EnsureVisible:
      if (position < top) {
        top = position;
      } else if (position >= top + full) {
        top = position + 1 - full;
      }
      break;
  }
  if (top != Top()) ScrollToTop(top);
}

void HistoryTable::ForEachSelected(const std::function<void(std::uint64_t)>& each) const {
  const std::uint64_t size = model_ != nullptr ? model_->Size() : 0;
  for (const PositionRanges::Range& range : selection_.ranges()) {
    // Ranges are half-open, and cutting them at the present size keeps positions past the last
    // line from reaching `each`.
    for (std::uint64_t p = range.from; p < std::min(range.to, size); ++p) each(p);
  }
}

void HistoryTable::selectAll() {
  if (model_ == nullptr || model_->Size() == 0) return;
  selection_.clear();
  // One range covers all the lines, in the window or not; lines added later are not part of it.
  selection_.Add(0, model_->Size());
  Mirror();
}

// Setting the current index makes Qt call this, so calls during Mirror are ignored. A new current
// index is taken over first because Reveal may run Mirror, which would put the old one back.
void HistoryTable::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (mirroring_ || model_ == nullptr || !index.isValid()) return;
  // Qt scrolls to its new current index before it tells of it.
  if (index.row() == currentIndex().row()) TakeQtCurrent(currentIndex());
  // Kept as a position because Reveal may move the window, after which the row number would mean
  // another line.
  const std::uint64_t position = model_->PositionOfRow(index.row());
  Reveal(position, hint);
  // Sideways as Qt scrolls; its own vertical bar stays at the top.
  const int row = model_->RowOfPosition(position);
  if (row >= 0) QTableView::scrollTo(model_->index(row, index.column()), hint);
}

void HistoryTable::MoveTo(std::uint64_t position, Qt::KeyboardModifiers modifiers) {
  if (modifiers & Qt::ShiftModifier) {
    if (!anchor_) anchor_ = current_ ? *current_ : position;
    if (!(modifiers & Qt::ControlModifier)) selection_.clear();
    selection_.Add(std::min(*anchor_, position), std::max(*anchor_, position) + 1);
  } else if (!(modifiers & Qt::ControlModifier)) {
    selection_.clear();
    selection_.Add(position, position + 1);
    anchor_ = position;
  }
  current_ = position;
  Reveal(position, EnsureVisible);
  Mirror();
}

void HistoryTable::keyPressEvent(QKeyEvent* event) {
  const std::uint64_t size = model_ != nullptr ? model_->Size() : 0;
  // The keypad's arrow and paging keys carry this extra modifier; without it they act like the
  // others.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (size == 0) {
    QTableView::keyPressEvent(event);
    return;
  }
  // Without a current line the keys start from the top line shown, and Up or Down then picks that
  // line instead of stepping past it. An empty list has returned above, so size - 1 cannot wrap.
  const std::uint64_t from = std::min(current_ ? *current_ : Top(), size - 1);
  const auto page = static_cast<std::uint64_t>(FullRows());
  std::uint64_t to = from;
  switch (event->key()) {
    case Qt::Key_Up: to = current_ && from > 0 ? from - 1 : from; break;
    case Qt::Key_Down: to = current_ ? std::min(from + 1, size - 1) : from; break;
    // Stops at the first line without wrapping: from 25 with a page of 40 goes to 0.
    case Qt::Key_PageUp: to = from - std::min(from, page); break;
    case Qt::Key_PageDown: to = std::min(from + page, size - 1); break;
    case Qt::Key_Home:
    case Qt::Key_End:
      if (modifiers & Qt::ControlModifier) {
        to = event->key() == Qt::Key_Home ? 0 : size - 1;
      } else {
        // Without Ctrl, the line's start or end: the view scrolls sideways.
        QScrollBar& sideways = *horizontalScrollBar();
        sideways.setValue(event->key() == Qt::Key_Home ? sideways.minimum() : sideways.maximum());
      }
      // After a sideways scroll `to` is still the starting line, so MoveTo below is called for
      // that line.
      break;
    case Qt::Key_Space:
      if ((modifiers & Qt::ControlModifier) && current_) {
        selection_.Toggle(*current_);
        anchor_ = current_;
        Mirror();
        event->accept();
        return;
      }
      QTableView::keyPressEvent(event);
      return;
    default: QTableView::keyPressEvent(event); return;
  }
  // Ctrl is part of Ctrl+Home and Ctrl+End: with them it does not mean
  // "move without selecting".
  Qt::KeyboardModifiers how = modifiers;
  if (event->key() == Qt::Key_Home || event->key() == Qt::Key_End) how &= ~Qt::ControlModifier;
  // Shift is still in `how`, so Ctrl+Shift+End selects from the anchor to the last line.
  MoveTo(to, how);
  event->accept();
}

std::optional<std::uint64_t> HistoryTable::PositionAtY(int y) const {
  const int row = rowAt(y);
  if (row < 0 || model_ == nullptr) return std::nullopt;
  return model_->PositionOfRow(row);
}

// With a model set, Qt's own press handling is bypassed, as it knows only the window's rows.
// dragBase_ holds what a following drag keeps besides its own range: nothing after a plain or
// Shift click, the selection after a Ctrl click.
void HistoryTable::mousePressEvent(QMouseEvent* event) {
  if (model_ == nullptr) {
    QTableView::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  const std::optional<std::uint64_t> position = PositionAtY(static_cast<int>(event->position().y()));
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  dragBase_.clear();
  if (!position) {
    // Below the last line: a plain click clears the selection.
    if (!(modifiers & (Qt::ControlModifier | Qt::ShiftModifier))) {
      selection_.clear();
      Mirror();
    }
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton) {
    if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::ShiftModifier)) {
      selection_.Toggle(*position);
      dragBase_ = selection_;
      current_ = position;
      anchor_ = position;
      Mirror();
    } else {
      // Copied before MoveTo adds the range, so a drag can shrink that range again.
      if (modifiers & Qt::ControlModifier) dragBase_ = selection_;
      MoveTo(*position, modifiers);
    }
    dragging_ = true;
  } else if (!selection_.Contains(*position)) {
    MoveTo(*position, Qt::NoModifier);
  }
  event->accept();
}

void HistoryTable::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton) || model_ == nullptr || model_->Size() == 0) {
    if (!(event->buttons() & Qt::LeftButton)) QTableView::mouseMoveEvent(event);
    return;
  }
  const int y = static_cast<int>(event->position().y());
  const std::uint64_t size = model_->Size();
  std::uint64_t position = 0;
  // Past an edge the lines scroll one a move, as far as the mouse goes on.
  if (y < 0) {
    ScrollToTop(Top() > 0 ? Top() - 1 : 0);
    position = Top();
  } else if (y >= viewport()->height()) {
    ScrollToTop(Top() + 1);
    // The last full row, or the last line when the list is shorter than the view.
    position = std::min(Top() + static_cast<std::uint64_t>(FullRows()) - 1, size - 1);
  } else {
    const std::optional<std::uint64_t> at = PositionAtY(y);
    position = at ? *at : size - 1;
  }
  const std::uint64_t anchor = anchor_ ? *anchor_ : position;
  // Rebuilt from the base on each move, so going back shrinks the range: from anchor 10, a drag to
  // 15 and back to 12 leaves 10 to 12 selected.
  selection_ = dragBase_;
  selection_.Add(std::min(anchor, position), std::max(anchor, position) + 1);
  current_ = position;
  Reveal(position, EnsureVisible);
  Mirror();
  event->accept();
}

void HistoryTable::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  event->accept();
}

void HistoryTable::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  if (std::abs(delta.y()) >= std::abs(delta.x()) && delta.y() != 0) {
    // Up and down go to the bar over all lines (which tells that the
    // reader scrolled, as a drag of it does).
    QCoreApplication::sendEvent(bar_, event);
    return;
  }
  QTableView::wheelEvent(event);
}

void HistoryTable::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  // The height decides how many rows fit, and with that the window's size, the bar's range and its
  // page step.
  Lay();
}

void HistoryTable::updateGeometries() {
  // Qt may set its vertical bar's range in this call, so the range is emptied after it.
  QTableView::updateGeometries();
  // The window's rows are all on screen: the table itself never scrolls up
  // or down.
  verticalScrollBar()->setRange(0, 0);
}

void HistoryTable::ShownChanged(bool reset) {
  if (reset) {
    // After a reset the old positions no longer stand for the same lines. They go before Lay,
    // which ends in Mirror and would show them again.
    selection_.clear();
    current_.reset();
    anchor_.reset();
  }
  Lay();
}

void HistoryTable::Lay() {
  if (model_ == nullptr) return;
  {
    const QSignalBlocker quiet(bar_);
    // The range comes before ScrollToTop sets the value, since a QScrollBar cuts values to its
    // range. The signals are blocked because a shrinking range can itself change the value.
    bar_->setRange(0, BarValue(MaxTop()));
    bar_->setPageStep(FullRows());
  }
  // Scrolling to the present top refills the window for the new height and pulls it back if the
  // list has become shorter.
  ScrollToTop(Top());
}

void HistoryTable::Mirror() {
  if (model_ == nullptr || selectionModel() == nullptr) return;
  mirroring_ = true;
  const std::uint64_t first = model_->WindowFirst();
  const auto rows = static_cast<std::uint64_t>(model_->rowCount());
  const int columns = model_->columnCount();
  QItemSelection shown;
  for (const PositionRanges::Range& range : selection_.ranges()) {
    // Cuts the range to the window and counts from its first row: with a window of 41 rows from
    // 100, a selection of 90 to 104 becomes rows 0 to 4.
    const std::uint64_t from = std::max(range.from, first);
    const std::uint64_t to = std::min(range.to, first + rows);
    if (from >= to || columns == 0) continue;
    shown.select(model_->index(static_cast<int>(from - first), 0),
                 model_->index(static_cast<int>(to - first - 1), columns - 1));
  }
  selectionModel()->select(shown, QItemSelectionModel::ClearAndSelect);
  const int row = current_ ? model_->RowOfPosition(*current_) : -1;
  if (row >= 0) {
    const int column = std::max(0, currentIndex().column());
    // NoUpdate leaves the selection just set alone. The column is kept so that the current cell
    // stays in its column as the lines scroll.
    selectionModel()->setCurrentIndex(model_->index(row, std::min(column, columns - 1)), QItemSelectionModel::NoUpdate);
  } else {
    selectionModel()->clearCurrentIndex();
  }
  mirroring_ = false;
}

// Qt's ranges include their bottom row, hence the + 1: with the window at 100, rows 3 to 5 become
// positions 103 to 105. Whole lines are taken, whatever columns the range covers.
void HistoryTable::TakeQtSelection(const QItemSelection& selected, const QItemSelection& deselected) {
  if (mirroring_ || model_ == nullptr) return;
  const std::uint64_t first = model_->WindowFirst();
  for (const QItemSelectionRange& range : deselected) {
    selection_.Remove(first + static_cast<std::uint64_t>(range.top()),
                      first + static_cast<std::uint64_t>(range.bottom()) + 1);
  }
  for (const QItemSelectionRange& range : selected) {
    selection_.Add(first + static_cast<std::uint64_t>(range.top()),
                   first + static_cast<std::uint64_t>(range.bottom()) + 1);
  }
}

void HistoryTable::TakeQtCurrent(const QModelIndex& current) {
  if (mirroring_ || model_ == nullptr || !current.isValid()) return;
  current_ = model_->PositionOfRow(current.row());
  // The anchor follows, so a later Shift move extends from the line Qt made current.
  anchor_ = current_;
}

}  // namespace server
