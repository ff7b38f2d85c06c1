#include "server/history/history_model.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "common/syslog/syslog_fields.h"
#include "server/view/line_table.h"

namespace server {

namespace {

// A model's rows are ints: a range of more lines shows the first INT_MAX.
int Rows(std::uint64_t lines) { return static_cast<int>(std::min<std::uint64_t>(lines, INT_MAX)); }

}  // namespace

HistoryModel::HistoryModel(QObject* parent) : QAbstractTableModel(parent) {}

void HistoryModel::SetSource(const HistorySource* source) {
  beginResetModel();
  source_ = source;
  known_ = source != nullptr ? source->LineCount() : 0;
  listed_ = false;
  list_.clear();
  endResetModel();
}

void HistoryModel::SetColumns(bool columns) {
  if (columns == columns_) return;
  beginResetModel();
  columns_ = columns;
  endResetModel();
}

void HistoryModel::SetUtf8(bool utf8) {
  if (utf8 == utf8_) return;
  utf8_ = utf8;
  if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void HistoryModel::ShowAll() {
  beginResetModel();
  listed_ = false;
  list_.clear();
  endResetModel();
}

void HistoryModel::ShowOnlyListed() {
  beginResetModel();
  listed_ = true;
  list_.clear();
  endResetModel();
}

void HistoryModel::AddLines(const std::vector<std::uint64_t>& lines) {
  if (!listed_) return;
  std::vector<std::uint64_t> added;
  std::optional<std::uint64_t> last;
  if (!list_.empty()) last = list_.back();
  for (const std::uint64_t line : lines) {
    if (last && line <= *last) continue;
    added.push_back(line);
    last = line;
  }
  const int first = rowCount();
  const int count = Rows(list_.size() + added.size()) - first;
  if (count <= 0) return;
  beginInsertRows(QModelIndex(), first, first + count - 1);
  list_.insert(list_.end(), added.begin(), added.begin() + count);
  endInsertRows();
}

std::optional<std::uint64_t> HistoryModel::LastListed() const {
  if (list_.empty()) return std::nullopt;
  return list_.back();
}

bool HistoryModel::Poll() {
  if (source_ == nullptr) return true;
  const std::uint64_t count = source_->LineCount();
  if (count < known_) {
    beginResetModel();
    known_ = count;
    list_.clear();
    endResetModel();
    return false;
  }
  if (count == known_) return true;
  if (listed_) {
    known_ = count;
    return true;
  }
  const int first = Rows(known_);
  const int last = Rows(count);
  if (last > first) beginInsertRows(QModelIndex(), first, last - 1);
  known_ = count;
  if (last > first) endInsertRows();
  return true;
}

std::uint64_t HistoryModel::LineOf(int row) const {
  return listed_ ? list_[static_cast<std::size_t>(row)] : static_cast<std::uint64_t>(row);
}

int HistoryModel::RowAtOrAfter(std::uint64_t line) const {
  if (!listed_) return Rows(std::min(line, known_));
  return Rows(static_cast<std::uint64_t>(std::ranges::lower_bound(list_, line) - list_.begin()));
}

int HistoryModel::RowOf(std::uint64_t line) const {
  const int row = RowAtOrAfter(line);
  return row < rowCount() && LineOf(row) == line ? row : -1;
}

std::string_view HistoryModel::Line(int row) const {
  const std::uint64_t line = LineOf(row);
  // A listed line that a cut file no longer has shows as empty.
  if (source_ == nullptr || line >= source_->LineCount()) return {};
  return source_->Line(line);
}

QString HistoryModel::Shown(int row) const { return ShownLine(Line(row), utf8_); }

int HistoryModel::NextFoundRow(const std::vector<std::uint64_t>& found, int row, bool backward) const {
  const int rows = rowCount();
  if (found.empty() || rows == 0) return -1;
  // Start just past `row`, then once around: each found line is looked at
  // at most once, so a long list of lines that are not shown costs its length.
  const std::uint64_t from = row < 0 ? (backward ? UINT64_MAX : 0) : LineOf(row);
  auto shownRow = [this](std::uint64_t line) { return RowOf(line); };
  if (!backward) {
    auto at = row < 0 ? found.begin() : std::ranges::upper_bound(found, from);
    for (std::size_t step = 0; step < found.size(); ++step, ++at) {
      if (at == found.end()) at = found.begin();
      const int r = shownRow(*at);
      if (r >= 0) return r;
    }
    return -1;
  }
  auto at = row < 0 ? found.end() : std::ranges::lower_bound(found, from);
  for (std::size_t step = 0; step < found.size(); ++step) {
    if (at == found.begin()) at = found.end();
    --at;
    const int r = shownRow(*at);
    if (r >= 0) return r;
  }
  return -1;
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return listed_ ? Rows(list_.size()) : Rows(known_);
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return columns_ ? LineTableModel::kColumnCount : 1;
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == Qt::ToolTipRole && source_ != nullptr &&
      LineOf(index.row()) >= source_->LineCount() - source_->PendingLineCount()) {
    return QStringLiteral("Not yet written to the day's file: it waits in the ring");
  }
  const std::string_view line = Line(index.row());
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
