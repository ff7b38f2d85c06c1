// The live view's lines as a table: one row a log line, its syslog fields
// (common/syslog/syslog_fields.h) in columns. The model keeps the lines
// themselves and parses a row's fields when a cell is asked for, which
// costs little next to drawing it. Rows come and go at the ends only: a
// batch appends rows, the oldest are dropped, and only a change of what is
// shown (a filter, UTF-8, a resumed view) replaces them all, so the work of
// a batch is bounded by its own lines. Main thread only.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

#include "common/syslog/syslog_fields.h"

namespace server {

class LineTableModel : public QAbstractTableModel {
 public:
  // The columns in their first order; those from kSenderTime on are hidden
  // until the reader shows them.
  enum Column : int {
    kTime,  // the receiver's time; the sender's own time stamp is its tooltip
    kSender,
    kHost,
    kFacility,
    kSeverity,
    kApp,
    kPid,
    kMessage,
    kSenderTime,
    kPort,
    kMsgId,
    kStructuredData,
    kColumnCount
  };
  // A row's severity (0..7) for its colour; nothing for a line without a priority.
  static constexpr int kSeverityRole = Qt::UserRole;

  static bool HiddenAtFirst(int column) { return column >= kSenderTime; }
  // What the cell of `column` holds for `role` (Qt::DisplayRole, the time's
  // tooltip, kSeverityRole) for a stored line: every table of lines shows
  // them so.
  static QVariant CellData(std::string_view line, int column, int role, bool utf8);
  static QString Title(int column);

  explicit LineTableModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Whether a message shows escaped UTF-8 as its characters (ShownLine).
  // Cells already drawn change with the next Reset.
  void SetUtf8(bool utf8) { utf8_ = utf8; }
  // Replaces every row by `lines` (each as received, its CR LF included or not).
  void Reset(std::vector<std::string> lines);
  // Appends `lines` as rows at the end.
  void Append(std::vector<std::string> lines);
  // Drops the `count` oldest rows (all when there are fewer).
  void DropOldest(int count);

  // The line of `row` as it was given, and as the memo would show it.
  const std::string& Line(int row) const { return lines_[static_cast<std::size_t>(row)]; }
  QString Shown(int row) const;

 private:
  std::deque<std::string> lines_;
  bool utf8_ = true;
};

// The text of `column` for a line and its fields (ParseLogLine(line)): the
// fields as stored (they are ASCII), facility and severity by name, and the
// message as ShownLine shows it. A line that is no stored log line at all has
// only a message: the whole line.
QString ColumnText(const SyslogFields& fields, std::string_view line, int column, bool utf8);

}  // namespace server
