/*
 * Paints a stacked bar chart of lines per second, split by severity, and words the same counts as
 * a tooltip. SetHistory takes the counts, one entry a second with the oldest first, refreshes the
 * tooltip through RateFigures and asks for a repaint. paintEvent then works from the stored
 * seconds alone: it averages them into columns, picks a round scale and stacks the bars. The
 * compact form leaves out the frame, scale and labels.
 */
#include "server/forms/rate_chart.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include <QPaintEvent>
#include <QPainter>

namespace server {
namespace {

// Adds in 64 bits, so large 32-bit counts can't wrap the sum.
std::uint64_t Total(const SecondCounts& second) {
  std::uint64_t lines = 0;
  for (const std::uint32_t n : second) lines += n;
  return lines;
}

// A round top for the scale: 1, 2 or 5 times a power of ten.
std::uint64_t RoundUp(std::uint64_t value) {
  // Tries 1, 2, 5, then 10, 20, 50 and so on: 7 gives 10 and 130 gives 200. Zero gives 1, so the
  // result can be divided by.
  std::uint64_t step = 1;
  for (;;) {
    for (const std::uint64_t f : {1u, 2u, 5u}) {
      if (f * step >= value) return f * step;
    }
    step *= 10;
  }
}

// Minutes only for whole ones from two up: 120 gives "2 min", but 60 gives "60 s" and 150 gives
// "150 s".
QString SecondsText(std::size_t seconds) {
  return seconds >= 120 && seconds % 60 == 0 ? QStringLiteral("%1 min").arg(seconds / 60)
                                             : QStringLiteral("%1 s").arg(seconds);
}

}  // namespace

RateChart::RateChart(bool compact, QWidget* parent) : QWidget(parent), compact_(compact) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setToolTip(RateFigures(seconds_));
}

void RateChart::SetHistory(std::vector<SecondCounts> seconds) {
  // An unchanged history costs no repaint.
  if (seconds == seconds_) return;
  seconds_ = std::move(seconds);
  const QString tip = RateFigures(seconds_);
  if (toolTip() != tip) setToolTip(tip);
  update();
}

QColor RateChart::SeverityColour(int severity) {
  static constexpr std::array<QRgb, kSeverityKinds> kFills = {0x7B0016, 0xB00020, 0xD32F2F, 0xEF5350, 0xFFA726,
                                                              0x42A5F5, 0x66BB6A, 0xB0BEC5, 0x9575CD};
  // Out-of-range severities take the first or last colour instead of reading past the table.
  return QColor(kFills[static_cast<std::size_t>(std::clamp(severity, 0, kSeverityKinds - 1))]);
}

// 64 compact pixels leave a plot 62 wide, so sixty seconds still get a column each.
QSize RateChart::sizeHint() const { return compact_ ? QSize(64, 16) : QSize(720, 200); }
QSize RateChart::minimumSizeHint() const { return compact_ ? QSize(64, 12) : QSize(240, 120); }

void RateChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPalette& colours = palette();
  painter.fillRect(rect(), colours.color(QPalette::Base));
  const int labelHeight = compact_ ? 0 : fontMetrics().height();
  const int scaleWidth = compact_ ? 0 : fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 6;
  const QRect plot = rect().adjusted(scaleWidth + 1, compact_ ? 1 : labelHeight / 2, -1, -(labelHeight + 1));
  // Must come before the column count, which a negative width would make negative.
  if (plot.width() <= 0 || plot.height() <= 0) return;

  // Each column of pixels shows the mean of the seconds that fall on it, so
  // an hour fits any width.
  const std::size_t count = seconds_.size();
  const int columns = count == 0 ? 0 : std::min<int>(plot.width(), static_cast<int>(count));
  std::vector<std::array<double, kSeverityKinds>> means(static_cast<std::size_t>(columns));
  double peak = 0;
  for (int c = 0; c < columns; ++c) {
    // There are never more columns than seconds, so each column covers at least one and the
    // division below is safe. With 3600 seconds on 700 columns, the first takes 0 to 4 and the
    // next 5 to 9.
    const std::size_t from = count * static_cast<std::size_t>(c) / static_cast<std::size_t>(columns);
    const std::size_t to = count * static_cast<std::size_t>(c + 1) / static_cast<std::size_t>(columns);
    double sum = 0;
    for (int s = 0; s < kSeverityKinds; ++s) {
      double lines = 0;
      for (std::size_t i = from; i < to; ++i) lines += seconds_[i][static_cast<std::size_t>(s)];
      means[static_cast<std::size_t>(c)][static_cast<std::size_t>(s)] = lines / static_cast<double>(to - from);
      sum += lines / static_cast<double>(to - from);
    }
    peak = std::max(peak, sum);
  }
  // The peak is that of the column means, so it can be lower than the tooltip's. A peak of 2.3
  // becomes 3, then a top of 5; an empty chart gets 1.
  const double top = static_cast<double>(RoundUp(static_cast<std::uint64_t>(std::max(1.0, peak + 0.999))));

  if (!compact_) {
    painter.setPen(colours.color(QPalette::Mid));
    painter.drawRect(plot.adjusted(-1, -1, 0, 0));
    painter.setPen(colours.color(QPalette::Text));
    const QRect scale(0, plot.top() - labelHeight / 2, scaleWidth - 4, labelHeight);
    painter.drawText(scale, Qt::AlignRight | Qt::AlignVCenter, QString::number(static_cast<qulonglong>(top)));
    painter.drawText(QRect(0, plot.bottom() - labelHeight / 2, scaleWidth - 4, labelHeight),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("0"));
    const QRect below(plot.left(), plot.bottom() + 1, plot.width(), labelHeight);
    painter.drawText(below, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("-") + SecondsText(count));
    painter.drawText(below, Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("lines per second"));
    painter.drawText(below, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("now"));
  }
  // Columns from the right edge: the newest second is always at "now".
  const double barWidth = static_cast<double>(plot.width()) / std::max(columns, 1);
  for (int c = 0; c < columns; ++c) {
    const double x = plot.left() + barWidth * c;
    // QRect's bottom() is the last row inside, hence the 1. Severity 0 stands at the base and each
    // next one on top of it.
    double bottom = plot.bottom() + 1;
    for (int s = 0; s < kSeverityKinds; ++s) {
      const double h = means[static_cast<std::size_t>(c)][static_cast<std::size_t>(s)] / top * plot.height();
      if (h <= 0) continue;
      painter.fillRect(QRectF(x, bottom - h, std::max(barWidth, 1.0), h), SeverityColour(s));
      bottom -= h;
    }
  }
}

QString RateFigures(const std::vector<SecondCounts>& seconds) {
  if (seconds.empty()) return QStringLiteral("Lines per second: none counted yet");
  std::uint64_t peak = 0;
  std::uint64_t sum = 0;
  for (const SecondCounts& second : seconds) {
    peak = std::max(peak, Total(second));
    sum += Total(second);
  }
  // From two entries on, "now" is the last but one, while peak and mean count them all: 4, 9, 2
  // give now 9, peak 9, mean 5.0.
  const std::uint64_t now = seconds.size() >= 2 ? Total(seconds[seconds.size() - 2]) : Total(seconds.back());
  return QStringLiteral("Lines per second, last %1: now %2, peak %3, mean %4")
      .arg(SecondsText(seconds.size()))
      .arg(now)
      .arg(peak)
      .arg(static_cast<double>(sum) / static_cast<double>(seconds.size()), 0, 'f', 1);
}

}  // namespace server
