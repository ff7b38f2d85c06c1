// A picture of lines per second, second by second, stacked by severity
// (emergency at the bottom, lines without a PRI on top), painted with
// QPainter. The statistics window shows the last hour with its scale; the
// status bar the last minute as a small graph without one. Its tooltip says
// the figures: now, the peak and the mean.
#pragma once

#include <vector>

#include <QString>
#include <QWidget>

#include "server/view/statistics.h"

namespace server {

class RateChart : public QWidget {
  Q_OBJECT

 public:
  // `compact`: the status bar's graph, without scale and labels.
  explicit RateChart(bool compact, QWidget* parent = nullptr);

  // The seconds to show, oldest first, the last one being the current.
  void SetHistory(std::vector<SecondCounts> seconds);
  const std::vector<SecondCounts>& History() const { return seconds_; }

  // The fill of each severity (kSeverityNone last).
  static QColor SeverityColour(int severity);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool compact_;
  std::vector<SecondCounts> seconds_;
};

// "Lines per second, last 60 s: now 12, peak 40, mean 8.5". `now` is the
// last whole second, the one before the current.
QString RateFigures(const std::vector<SecondCounts>& seconds);

}  // namespace server
