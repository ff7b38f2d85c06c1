// The History window's lines as a table over a HistorySource. The lines it
// shows are every line of the source, or only the lines of a list (a
// filter's results, which stream in, four bytes a line); a shown line's
// place among them is its position. Of those it gives Qt only a window of
// rows, the ones on screen (SetWindow): a view that keeps an entry for every
// row (QTableView's headers do) would cost that much for each of millions
// of lines. A row's line is fetched from the source when a cell is asked
// for, so a day costs no copy. Raw lines in one column, or the live table's
// columns (LineTableModel::CellData). Poll follows the source's growth.
// Qt Core, main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <QAbstractTableModel>

#include "server/history/history_source.h"
#include "server/history/line_list.h"

namespace server {

class HistoryModel : public QAbstractTableModel {
 public:
  explicit HistoryModel(QObject* parent = nullptr);

  // Shows every line of `source` (nullptr: none); the source must outlive
  // its use here.
  void SetSource(const HistorySource* source);
  const HistorySource* Source() const { return source_; }
  // The live table's columns, or the raw line in one column.
  void SetColumns(bool columns);
  bool Columns() const { return columns_; }
  // Whether a message shows escaped UTF-8 as its characters (ShownLine).
  void SetUtf8(bool utf8);

  // Every line of the source again.
  void ShowAll();
  // Only the lines of a list that `AddLines` fills, none at first.
  void ShowOnlyListed();
  bool Listed() const { return listed_; }
  // Appends lines to the list (ascending, after those listed); lines at or
  // below the last listed are skipped.
  void AddLines(const std::vector<std::uint64_t>& lines);
  // The last line of the list, if any.
  std::optional<std::uint64_t> LastListed() const;
  // The list's bytes, for the benchmarks.
  std::size_t ListBytes() const { return list_.Bytes(); }

  // Follows the source's line count: more lines shown (all lines shown),
  // and a reset when the lines became fewer (a file cut or replaced). False
  // in that case: what was listed may be gone, and a list must be made again.
  bool Poll();
  // The source's lines this model knows of (at its last Poll).
  std::uint64_t KnownLines() const { return known_; }

  // Told whenever the lines shown changed: more of them (false), or other
  // ones from the first (true: a reset; positions mean other lines now).
  void SetShownChanged(std::function<void(bool reset)> changed) { shownChanged_ = std::move(changed); }

  // The lines shown, and of a position (< Size()) its source line, its
  // stored text and its text as the raw view shows it.
  std::uint64_t Size() const;
  std::uint64_t LineAt(std::uint64_t position) const;
  std::string_view TextAt(std::uint64_t position) const;
  QString ShownAt(std::uint64_t position) const;
  // The position of the first line shown at or after `line`; Size() for none.
  std::uint64_t PositionAtOrAfter(std::uint64_t line) const;
  // The position that shows `line`, if one does.
  std::optional<std::uint64_t> PositionOf(std::uint64_t line) const;
  // From `from` (none: before the first, or after the last going back), the
  // next position in that direction whose line is one of `found`, around
  // past either end; none when no line of them is shown.
  std::optional<std::uint64_t> NextFound(const LineList& found, std::optional<std::uint64_t> from, bool backward) const;

  // The rows Qt sees: `rows` positions from `first` (fewer at the end).
  void SetWindow(std::uint64_t first, int rows);
  std::uint64_t WindowFirst() const { return first_; }
  // The position of a row, and the row of a position (-1 outside the window).
  std::uint64_t PositionOfRow(int row) const { return first_ + static_cast<std::uint64_t>(row); }
  int RowOfPosition(std::uint64_t position) const;
  // Of a row: its source line, its stored text and as the raw view shows it.
  std::uint64_t LineOf(int row) const { return LineAt(PositionOfRow(row)); }
  std::string_view Line(int row) const { return TextAt(PositionOfRow(row)); }
  QString Shown(int row) const { return ShownAt(PositionOfRow(row)); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  // The window's rows for `size` lines shown.
  int RowsFor(std::uint64_t size) const;
  // Sets the lines shown to `size` (the change already made or about to be,
  // in `change`), inserting or removing the window's last rows to match.
  template <typename Change>
  void Resize(std::uint64_t size, Change change);
  void Reset(const std::function<void()>& change);
  void Told(bool reset) const {
    if (shownChanged_) shownChanged_(reset);
  }

  const HistorySource* source_ = nullptr;
  std::uint64_t known_ = 0;
  bool listed_ = false;
  LineList list_;
  bool columns_ = false;
  bool utf8_ = true;
  std::uint64_t first_ = 0;
  int rows_ = 64;
  std::function<void(bool)> shownChanged_;
};

// The lines from `from` to `to` (not included) of `source` that `filter`
// keeps, as a HistorySearch would hand them: for the few lines that a
// followed day grows by after a search.
std::vector<std::uint64_t> KeptLines(const HistorySource& source, const LineFilter& filter, bool utf8,
                                     std::uint64_t from, std::uint64_t to);

// "YYYY-MM-DD HH:MM:SS" of a stored line's receiver time, or "" for a line
// without one.
std::string LineLocalTime(std::string_view line);

}  // namespace server
