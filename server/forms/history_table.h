// The History window's table ("HistoryTable") over a HistoryModel that
// gives Qt only the rows on screen: this view moves that window of rows
// over the lines shown, with a scroll bar of its own over all of them
// ("HistoryScroll", beside the table; the table's own vertical bar is off).
// The wheel, the keys (arrows, Page Up/Down, Ctrl+Home/End to the first or
// last line, Home/End to a line's start or end, with Shift to extend and
// Ctrl to move without selecting), the mouse (click, Ctrl and
// Shift clicks, dragging past the edges) and Ctrl+A act on the lines'
// positions, so the current line and a selection of any size stay what they
// are while their rows scroll away; the rows on screen are given Qt's
// selection to paint. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QPointer>
#include <QTableView>

#include "server/history/history_model.h"
#include "server/history/position_ranges.h"

class QScrollBar;

namespace server {

class HistoryTable : public QTableView {
  Q_OBJECT

 public:
  // `bar` is the scroll bar over all the lines shown; the form places it.
  HistoryTable(QScrollBar* bar, QWidget* parent);
  ~HistoryTable() override;

  void SetHistoryModel(HistoryModel* model);

  // The first line on screen, and the lines that fit on it whole.
  std::uint64_t Top() const;
  int FullRows() const;
  // Puts `top` (clamped) at the top of the screen.
  void ScrollToTop(std::uint64_t top);
  void ScrollToEnd();
  // Makes `position` current and the only line selected, on screen (at its
  // top with `atTop`, else scrolled as little as needed).
  void GoTo(std::uint64_t position, bool atTop);

  std::optional<std::uint64_t> CurrentPosition() const { return current_; }
  const PositionRanges& Selection() const { return selection_; }
  bool HasSelection() const { return !selection_.empty(); }
  // Calls `each` with every selected position, ascending.
  void ForEachSelected(const std::function<void(std::uint64_t position)>& each) const;

  void selectAll() override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void updateGeometries() override;

 private:
  // The lines shown changed: more (the bar grows) or others (a reset).
  void ShownChanged(bool reset);
  // Moves to `position` as a key or click does: current, and the selection
  // as `modifiers` say (Shift extends from the anchor, Ctrl only moves).
  void MoveTo(std::uint64_t position, Qt::KeyboardModifiers modifiers);
  void Reveal(std::uint64_t position, ScrollHint hint);
  // The window's rows for the screen's height, the bar's range, and Qt's
  // selection and current index over the rows on screen.
  void Lay();
  void Mirror();
  // Qt's selection or current index changed by a call (selectRow, select):
  // taken into the positions.
  void TakeQtSelection(const QItemSelection& selected, const QItemSelection& deselected);
  void TakeQtCurrent(const QModelIndex& current);
  std::optional<std::uint64_t> PositionAtY(int y) const;
  std::uint64_t MaxTop() const;
  int BarValue(std::uint64_t top) const;
  std::uint64_t TopOfBar(int value) const;

  QScrollBar* bar_;
  QPointer<HistoryModel> model_;
  PositionRanges selection_;
  std::optional<std::uint64_t> current_;
  std::optional<std::uint64_t> anchor_;
  bool mirroring_ = false;  // Qt's selection is being set from the positions
  bool dragging_ = false;
  PositionRanges dragBase_;  // what a drag with Ctrl adds its lines to
};

}  // namespace server
