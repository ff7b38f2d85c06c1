// StatisticsForm, View > Statistics: a window of its own, not modal, that
// shows what the server counted of every received line (LineTally): the
// senders and the hosts (lines, lines per second now, last seen, the worst
// severity of the last hour; sortable, by rate at first, so that a flooding
// sender stands on top), the lines of each severity, and a picture of the
// last hour's lines per second stacked by severity.
//
// Refreshed once a second while shown; while hidden its timer stands, so it
// costs nothing beyond the counting. Main thread only.
#pragma once

#include <QWidget>

class QLabel;
class QTableWidget;
class QTimer;

namespace server {

class LineTally;
class RateChart;
struct SourceRow;

class StatisticsForm : public QWidget {
  Q_OBJECT

 public:
  // `tally` must outlive the window.
  explicit StatisticsForm(const LineTally& tally, QWidget* parent = nullptr);

  // Shows the statistics as they are now; the timer calls it.
  void Refresh();

  // The tables' columns.
  enum Column { kName, kLines, kRate, kLastSeen, kWorst, kColumns };

  QTableWidget* Senders;
  QTableWidget* Hosts;
  QLabel* Severities;
  RateChart* Chart;
  QTimer* RefreshTimer;

 signals:
  // The window was shown (true) or hidden or closed (false).
  void shownChanged(bool shown);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  const LineTally& tally_;
};

}  // namespace server
