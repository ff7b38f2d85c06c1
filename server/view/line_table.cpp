/*
 * Turns log lines into the cells of a Qt table. A request goes from data to the static CellData,
 * which parses the line afresh for the role asked, and on to ColumnText, which picks the column's
 * text; as CellData needs no model object, other tables can call it with lines of their own.
 * Reset, Append and DropOldest change lines_ between Qt's begin and end calls, so that attached
 * views keep their row numbers in step with the deque.
 */
#include "server/view/line_table.h"

#include <algorithm>
#include <array>
#include <utility>

#include "server/view/line_view.h"

namespace server {

namespace {

// Indexed by Column, so the order must follow the enum; a title missing at the end would leave a
// null pointer.
constexpr std::array<const char*, LineTableModel::kColumnCount> kTitles = {
    "Time", "Sender",  "Host",        "Facility", "Severity", "App",
    "PID",  "Message", "Sender time", "Port",     "Msg ID",   "Structured data"};

QString Ascii(std::string_view field) {
  return QString::fromLatin1(field.data(), static_cast<qsizetype>(field.size()));
}

}  // namespace

QString ColumnText(const SyslogFields& fields, std::string_view line, int column, bool utf8) {
  // A line with neither a sender nor a receive time counts as not stored, and its message cell
  // then shows the whole line.
  const bool stored = !fields.sender.empty() || !fields.received.empty();
  switch (column) {
    case LineTableModel::kTime: return Ascii(fields.received);
    case LineTableModel::kSender: return Ascii(fields.sender);
    case LineTableModel::kHost: return Ascii(fields.host);
    case LineTableModel::kFacility:
      return fields.priority ? QString::fromLatin1(FacilityName(fields.priority->facility)) : QString();
    case LineTableModel::kSeverity:
      return fields.priority ? QString::fromLatin1(SeverityName(fields.priority->severity)) : QString();
    case LineTableModel::kApp: return Ascii(fields.app);
    case LineTableModel::kPid: return Ascii(fields.procId);
    case LineTableModel::kMessage: return ShownLine(stored ? fields.message : line, utf8);
    case LineTableModel::kSenderTime: return Ascii(fields.timestamp);
    case LineTableModel::kPort: return Ascii(fields.portText);
    case LineTableModel::kMsgId: return Ascii(fields.msgId);
    case LineTableModel::kStructuredData: return Ascii(fields.structuredData);
    default: return {};
  }
}

LineTableModel::LineTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int LineTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

int LineTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant LineTableModel::data(const QModelIndex& index, int role) const {
  // Line does no bounds check of its own, so a row past the end must be turned away here.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  return CellData(Line(index.row()), index.column(), role, utf8_);
}

QVariant LineTableModel::CellData(std::string_view line, int column, int role, bool utf8) {
  switch (role) {
    case Qt::DisplayRole: return ColumnText(ParseLogLine(line), line, column, utf8);
    case Qt::ToolTipRole: {
      if (column != kTime) return {};
      const SyslogFields fields = ParseLogLine(line);
      if (fields.timestamp.empty()) return {};
      return QStringLiteral("Sent at %1").arg(Ascii(fields.timestamp));
    }
    case kSeverityRole: {
      const SyslogFields fields = ParseLogLine(line);
      // An empty variant, not a number, because 0 is itself a severity (emerg).
      if (!fields.priority) return {};
      return fields.priority->severity;
    }
    default: return {};
  }
}

QString LineTableModel::Title(int column) {
  // Checked before the cast to size_t, which would turn -1 into a huge index.
  if (column < 0 || column >= kColumnCount) return {};
  return QString::fromLatin1(kTitles[static_cast<std::size_t>(column)]);
}

QVariant LineTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return Title(section);
}

void LineTableModel::Reset(std::vector<std::string> lines) {
  beginResetModel();
  lines_.assign(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  endResetModel();
}

void LineTableModel::Append(std::vector<std::string> lines) {
  // Without lines the last row announced below would be first - 1, which is no valid range for
  // beginInsertRows.
  if (lines.empty()) return;
  const int first = rowCount();
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(lines.size()) - 1);
  for (std::string& line : lines) lines_.push_back(std::move(line));
  endInsertRows();
}

void LineTableModel::DropOldest(int count) {
  // With 300 rows a count of 1000 becomes 300 and rows 0 to 299 go; an empty model or a count of
  // zero or less announces nothing.
  count = std::min(count, rowCount());
  if (count <= 0) return;
  beginRemoveRows(QModelIndex(), 0, count - 1);
  lines_.erase(lines_.begin(), lines_.begin() + count);
  endRemoveRows();
}

QString LineTableModel::Shown(int row) const { return ShownLine(Line(row), utf8_); }

}  // namespace server
