/*
 * Serves the history's lines to Qt as a small window of rows over a much longer sequence of
 * positions. A row becomes a position by adding first_, and a position becomes a source line
 * either directly (all lines shown) or through list_. The text is then read from the source when a
 * cell is asked for. Changes to the count go through Resize or Reset, which wrap them in Qt's
 * begin and end calls and afterwards tell the shownChanged_ callback. SetWindow only moves the
 * rows over the same lines, so it signals Qt but not that callback.
 */
#include "server/history/history_model.h"

#include <algorithm>
#include <optional>

#include "common/syslog/syslog_fields.h"
#include "server/view/line_table.h"

namespace server {

HistoryModel::HistoryModel(QObject* parent) : QAbstractTableModel(parent) {}

// The callback runs after endResetModel, so it may already ask the model for its new rows and
// lines.
void HistoryModel::Reset(const std::function<void()>& change) {
  beginResetModel();
  change();
  endResetModel();
  Told(true);
}

// The row count is taken before `change` runs, since Qt must hear of the rows while the model
// still has the old ones. With first_ 100 and rows_ 64, growth from 120 to 150 lines inserts rows
// 20 to 49. Once the window is full, growth inserts nothing, yet the callback still hears of it.
template <typename Change>
void HistoryModel::Resize(std::uint64_t size, Change change) {
  const int before = rowCount();
  const int after = RowsFor(size);
  if (after > before) {
    beginInsertRows(QModelIndex(), before, after - 1);
    change();
    endInsertRows();
  } else if (after < before) {
    beginRemoveRows(QModelIndex(), after, before - 1);
    change();
    endRemoveRows();
  } else {
    change();
  }
  Told(false);
}

// The window goes back to the first position but keeps its number of rows.
void HistoryModel::SetSource(const HistorySource* source) {
  Reset([&] {
    source_ = source;
    known_ = source != nullptr ? source->LineCount() : 0;
    listed_ = false;
    list_.clear();
    first_ = 0;
  });
}

void HistoryModel::SetColumns(bool columns) {
  if (columns == columns_) return;
  Reset([&] { columns_ = columns; });
}

// The encoding changes only the text of cells, never their number, so repainting the window's rows
// is enough and a reset is avoided.
void HistoryModel::SetUtf8(bool utf8) {
  if (utf8 == utf8_) return;
  utf8_ = utf8;
  if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void HistoryModel::ShowAll() {
  Reset([&] {
    listed_ = false;
    list_.clear();
  });
}

void HistoryModel::ShowOnlyListed() {
  Reset([&] {
    listed_ = true;
    list_.clear();
  });
}

void HistoryModel::AddLines(const std::vector<std::uint64_t>& lines) {
  if (!listed_) return;
  std::optional<std::uint64_t> last = LastListed();
  std::uint64_t size = list_.size();
  for (const std::uint64_t line : lines) {
    if (last && line <= *last) continue;
    last = line;
    ++size;
  }
  if (size == list_.size()) return;
  Resize(size, [&] {
    std::optional<std::uint64_t> top = LastListed();
    for (const std::uint64_t line : lines) {
      if (top && line <= *top) continue;
      list_.push_back(line);
      top = line;
    }
  });
}

std::optional<std::uint64_t> HistoryModel::LastListed() const {
  if (list_.empty()) return std::nullopt;
  return list_.back();
}

bool HistoryModel::Poll() {
  if (source_ == nullptr) return true;
  const std::uint64_t count = source_->LineCount();
  // The list is emptied but listed_ stays set, so a filtered view shows nothing until AddLines
  // fills it again.
  if (count < known_) {
    Reset([&] {
      known_ = count;
      list_.clear();
    });
    return false;
  }
  if (count == known_) return true;
  // New source lines do not enter the list by themselves; the caller has to filter them and hand
  // them to AddLines.
  if (listed_) {
    known_ = count;
    return true;
  }
  Resize(count, [&] { known_ = count; });
  return true;
}

std::uint64_t HistoryModel::Size() const { return listed_ ? list_.size() : known_; }

// The position is not checked here: with a list it must be below Size().
std::uint64_t HistoryModel::LineAt(std::uint64_t position) const {
  return listed_ ? list_[static_cast<std::size_t>(position)] : position;
}

std::string_view HistoryModel::TextAt(std::uint64_t position) const {
  if (position >= Size()) return {};
  const std::uint64_t line = LineAt(position);
  // A listed line that a cut file no longer has shows as empty.
  if (source_ == nullptr || line >= source_->LineCount()) return {};
  return source_->Line(line);
}

QString HistoryModel::ShownAt(std::uint64_t position) const { return ShownLine(TextAt(position), utf8_); }

std::uint64_t HistoryModel::PositionAtOrAfter(std::uint64_t line) const {
  if (!listed_) return std::min(line, known_);
  return list_.LowerBound(line);
}

std::optional<std::uint64_t> HistoryModel::PositionOf(std::uint64_t line) const {
  const std::uint64_t position = PositionAtOrAfter(line);
  if (position < Size() && LineAt(position) == line) return position;
  return std::nullopt;
}

std::optional<std::uint64_t> HistoryModel::NextFound(const LineList& found, std::optional<std::uint64_t> from,
                                                     bool backward) const {
  if (found.empty() || Size() == 0) return std::nullopt;
  // Start just past `from`, then once around: each found line is looked at
  // at most once, so a long list of lines that are not shown costs its length.
  const std::size_t count = found.size();
  if (!backward) {
    std::size_t at = from ? found.UpperBound(LineAt(*from)) : 0;
    for (std::size_t step = 0; step < count; ++step, ++at) {
      if (at == count) at = 0;
      if (const std::optional<std::uint64_t> shown = PositionOf(found[at])) return shown;
    }
    return std::nullopt;
  }
  std::size_t at = from ? found.LowerBound(LineAt(*from)) : count;
  for (std::size_t step = 0; step < count; ++step) {
    if (at == 0) at = count;
    --at;
    if (const std::optional<std::uint64_t> shown = PositionOf(found[at])) return shown;
  }
  return std::nullopt;
}

// The early return keeps the unsigned subtraction from wrapping when the window begins past the
// end, and the cap at rows_ makes the cast to int fit.
int HistoryModel::RowsFor(std::uint64_t size) const {
  if (size <= first_) return 0;
  return static_cast<int>(std::min<std::uint64_t>(size - first_, static_cast<std::uint64_t>(rows_)));
}

void HistoryModel::SetWindow(std::uint64_t first, int rows) {
  rows = std::max(rows, 0);
  if (first == first_ && rows == rows_) return;
  const bool moved = first != first_;
  const int before = rowCount();
  const std::uint64_t size = Size();
  // RowsFor cannot be used here, as it reads first_ and rows_, which must keep their old values
  // until Qt has been told which rows come or go.
  const auto rowsAfter = [&] {
    if (size <= first) return 0;
    return static_cast<int>(std::min<std::uint64_t>(size - first, static_cast<std::uint64_t>(rows)));
  }();
  if (rowsAfter > before) {
    beginInsertRows(QModelIndex(), before, rowsAfter - 1);
  } else if (rowsAfter < before) {
    beginRemoveRows(QModelIndex(), rowsAfter, before - 1);
  }
  first_ = first;
  rows_ = rows;
  if (rowsAfter > before) {
    endInsertRows();
  } else if (rowsAfter < before) {
    endRemoveRows();
  }
  // The rows kept show other lines now.
  const int kept = std::min(before, rowsAfter);
  if (moved && kept > 0) emit dataChanged(index(0, 0), index(kept - 1, columnCount() - 1));
}

int HistoryModel::RowOfPosition(std::uint64_t position) const {
  if (position < first_ || position - first_ >= static_cast<std::uint64_t>(rowCount())) return -1;
  return static_cast<int>(position - first_);
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return RowsFor(Size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return columns_ ? LineTableModel::kColumnCount : 1;
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const std::uint64_t position = PositionOfRow(index.row());
  // Pending lines are the last of the source: of 1000 lines with 3 pending, those from 997 on get
  // this tip.
  if (role == Qt::ToolTipRole && source_ != nullptr &&
      LineAt(position) >= source_->LineCount() - source_->PendingLineCount()) {
    return QStringLiteral("Not yet written to the day's file: it waits in the ring");
  }
  const std::string_view line = TextAt(position);
  if (columns_) return LineTableModel::CellData(line, index.column(), role, utf8_);
  switch (role) {
    case Qt::DisplayRole: return ShownLine(line, utf8_);
    case LineTableModel::kSeverityRole: {
      const std::optional<SyslogPriority> p = LinePriority(line);
      if (!p) return {};
      return p->severity;
    }
    default: return {};
  }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return columns_ ? LineTableModel::Title(section) : QStringLiteral("Line");
}

std::vector<std::uint64_t> KeptLines(const HistorySource& source, const LineFilter& filter, bool utf8,
                                     std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> kept;
  to = std::min(to, source.LineCount());
  for (std::uint64_t i = from; i < to; ++i) {
    const std::string_view line = source.Line(i);
    // The line is parsed only for a filter that looks at fields, which spares the others that
    // cost.
    if (filter.Keeps(ShownLine(line, utf8), filter.NeedsFields() ? ParseLogLine(line) : SyslogFields{}, utf8)) {
      kept.push_back(i);
    }
  }
  return kept;
}

std::string LineLocalTime(std::string_view line) {
  const SyslogFields fields = ParseLogLine(line);
  if (fields.received.size() < 19) return {};
  return std::string(fields.received.substr(0, 19));
}

}  // namespace server
