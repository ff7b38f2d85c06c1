// The History window's lines as a table over a HistorySource: one row a
// stored line, fetched from the source when a cell is asked for, so a day of
// millions of lines costs the rows' count and no copy. It shows every line
// of the source, or only the lines of a list (a filter's results, which
// stream in); raw lines in one column, or the live table's columns
// (LineTableModel::CellData). Poll follows the source's growth. Qt Core,
// main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <QAbstractTableModel>

#include "server/history/history_source.h"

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

  // Follows the source's line count: rows for new lines (all lines shown),
  // and a reset when the lines became fewer (a file cut or replaced). False
  // in that case: what was listed may be gone, and a list must be made again.
  bool Poll();
  // The source's lines this model knows of (at its last Poll).
  std::uint64_t KnownLines() const { return known_; }

  // The source's line of `row`.
  std::uint64_t LineOf(int row) const;
  // The row of the first line shown at or after `line`; rowCount() for none.
  int RowAtOrAfter(std::uint64_t line) const;
  // The row that shows `line`, or -1.
  int RowOf(std::uint64_t line) const;
  // The stored line of `row`, and as the raw view shows it.
  std::string_view Line(int row) const;
  QString Shown(int row) const;

  // From `row` (-1: before the first row, or after the last going back), the
  // next row in that direction whose line is one of `found` (ascending),
  // around past either end; -1 when none of them is shown.
  int NextFoundRow(const std::vector<std::uint64_t>& found, int row, bool backward) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  const HistorySource* source_ = nullptr;
  std::uint64_t known_ = 0;
  bool listed_ = false;
  std::vector<std::uint64_t> list_;
  bool columns_ = false;
  bool utf8_ = true;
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
