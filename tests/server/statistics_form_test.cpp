// The statistics window alone, offscreen, over statistics fed with a test
// clock: its tables sorted by rate, the user's sort, the severity counts,
// the hour's picture, and its timer, which runs only while it is shown.
#include "server/forms/statistics_form.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include "pump_until.h"
#include "server/forms/rate_chart.h"
#include "server/view/line_tally.h"

using namespace server;
using namespace std::chrono_literals;

namespace {

std::string Line(const std::string& sender, int severity, const std::string& host) {
  return "2027-01-02 17:00:00.000 " + sender + "(514) <" + std::to_string(8 + severity) + ">Jan  2 17:00:00 " + host +
         " app: text\r\n";
}

std::vector<std::string> Column(const QTableWidget& table, int column) {
  std::vector<std::string> cells;
  for (int row = 0; row < table.rowCount(); ++row) cells.push_back(table.item(row, column)->text().toStdString());
  return cells;
}

class StatisticsFormTest : public ::testing::Test {
 protected:
  // Ten seconds of three senders: few lines but many before, many lines
  // now, and a steady middle one.
  void Feed() {
    Statistics& stats = tally_.Stats();
    for (int s = 0; s < 10; ++s) {
      const StatisticsMoment at{SteadyTime{} + std::chrono::seconds(s), LocalTime{2027, 1, 2, 17, 0, 0, 0}};
      for (int k = 0; k < (s < 5 ? 100 : 1); ++k) stats.Add(Line("192.0.2.10", 6, "old"), at);
      for (int k = 0; k < (s < 5 ? 0 : 40); ++k) stats.Add(Line("192.0.2.20", 3, "burst"), at);
      for (int k = 0; k < 10; ++k) stats.Add(Line("192.0.2.30", 4, "steady"), at);
    }
    now_ = SteadyTime{} + 9s;
  }

  SteadyTime now_{};
  LineTally tally_{[] { return LocalTime{2027, 1, 2, 17, 0, 9, 0}; }, [this] { return now_; }};
};

TEST_F(StatisticsFormTest, SendersAndHostsAreSortedByRateAndTheUserMaySortOtherwise) {
  Feed();
  StatisticsForm form(tally_);
  form.show();  // the first refresh
  auto* senders = form.findChild<QTableWidget*>(QStringLiteral("SendersTable"));
  auto* hosts = form.findChild<QTableWidget*>(QStringLiteral("HostsTable"));
  ASSERT_NE(senders, nullptr);
  ASSERT_NE(hosts, nullptr);
  EXPECT_EQ(Column(*senders, StatisticsForm::kName),
            (std::vector<std::string>{"192.0.2.20", "192.0.2.30", "192.0.2.10"}));
  EXPECT_EQ(Column(*senders, StatisticsForm::kRate), (std::vector<std::string>{"40.0", "10.0", "1.0"}));
  EXPECT_EQ(Column(*senders, StatisticsForm::kLines), (std::vector<std::string>{"200", "100", "505"}));
  EXPECT_EQ(Column(*senders, StatisticsForm::kWorst), (std::vector<std::string>{"err", "warning", "info"}));
  EXPECT_EQ(Column(*senders, StatisticsForm::kLastSeen).front(), "2027-01-02 17:00:00");
  EXPECT_EQ(Column(*hosts, StatisticsForm::kName), (std::vector<std::string>{"burst", "steady", "old"}));

  // By lines, most first, as a click on the header does; a refresh keeps it.
  senders->horizontalHeader()->setSortIndicator(StatisticsForm::kLines, Qt::DescendingOrder);
  form.Refresh();
  EXPECT_EQ(Column(*senders, StatisticsForm::kLines), (std::vector<std::string>{"505", "200", "100"}));

  const auto* counts = form.findChild<QLabel*>(QStringLiteral("SeverityCounts"));
  ASSERT_NE(counts, nullptr);
  EXPECT_TRUE(counts->text().contains(QStringLiteral("Lines: <b>805</b>"))) << counts->text().toStdString();
  EXPECT_TRUE(counts->text().contains(QStringLiteral("err 200"))) << counts->text().toStdString();
  const auto* chart = form.findChild<RateChart*>(QStringLiteral("RateChart"));
  ASSERT_NE(chart, nullptr);
  ASSERT_EQ(chart->History().size(), static_cast<std::size_t>(kHistorySeconds));
  EXPECT_EQ(chart->History().back()[3], 40u);
  EXPECT_TRUE(chart->toolTip().contains(QStringLiteral("peak 110"))) << chart->toolTip().toStdString();
}

TEST_F(StatisticsFormTest, RefreshesOnlyWhileShown) {
  StatisticsForm form(tally_);
  auto* senders = form.findChild<QTableWidget*>(QStringLiteral("SendersTable"));
  std::vector<bool> shown;
  QObject::connect(&form, &StatisticsForm::shownChanged, [&](bool s) { shown.push_back(s); });
  EXPECT_FALSE(form.RefreshTimer->isActive());
  form.show();
  EXPECT_TRUE(form.RefreshTimer->isActive());
  EXPECT_EQ(senders->rowCount(), 0);
  Feed();
  EXPECT_TRUE(PumpUntil([&] { return senders->rowCount() == 3; })) << "the next second's refresh";
  form.close();
  EXPECT_FALSE(form.RefreshTimer->isActive());
  EXPECT_EQ(shown, (std::vector<bool>{true, false}));
}

// Not a check of pixels: the window after half an hour of several senders,
// one of which floods now and then, for a person to look at.
TEST_F(StatisticsFormTest, RendersTheWindowToAPictureForALook) {
  Statistics& stats = tally_.Stats();
  const char* hosts[] = {"gateway", "nas", "printer", "web01", "db01", "switch-3"};
  for (int s = 0; s < 1800; ++s) {
    const StatisticsMoment at{
        SteadyTime{} + std::chrono::seconds(s),
        LocalTime{2027, 1, 2, static_cast<std::uint16_t>(17 + s / 3600), static_cast<std::uint16_t>(s / 60 % 60),
                  static_cast<std::uint16_t>(s % 60), 0}};
    for (int k = 0; k < 6; ++k) {
      // A steady trickle of notices and infos from each, a flood of debug
      // and warnings from 192.0.2.5 in two bursts, errors from the NAS.
      int lines = 2 + k;
      if (k == 4 && ((s > 600 && s < 780) || s > 1700)) lines = 400 + s % 50;
      for (int n = 0; n < lines; ++n) {
        const int severity = k == 4 && lines > 100 ? (n % 5 == 0 ? 4 : 7) : (n % 3 == 0 ? 5 : 6);
        stats.Add(Line("192.0.2." + std::to_string(k + 1), severity, hosts[k]), at);
      }
      if (k == 1 && s % 90 == 0) stats.Add(Line("192.0.2.2", 3, hosts[k]), at);
      if (k == 2 && s == 1500) stats.Add(Line("192.0.2.3", 2, hosts[k]), at);
    }
  }
  now_ = SteadyTime{} + 1799s;
  StatisticsForm form(tally_);
  form.resize(960, 680);
  form.show();
  QCoreApplication::processEvents();
  std::filesystem::create_directories(SCREENSHOT_DIR);
  const QPixmap picture = form.grab();
  EXPECT_GE(picture.width(), 900);
  EXPECT_GE(picture.height(), 600);
  EXPECT_TRUE(picture.save(QString::fromUtf8(SCREENSHOT_DIR "/veltrad_statistics.png")));
}

TEST(RateFiguresTest, SayNowPeakAndMean) {
  std::vector<SecondCounts> seconds(60);
  seconds[10][6] = 30;
  seconds[57][0] = 2;
  seconds[58][7] = 4;  // the last whole second
  seconds[59][7] = 1;  // the current one, still counting
  EXPECT_EQ(RateFigures(seconds).toStdString(), "Lines per second, last 60 s: now 4, peak 30, mean 0.6");
  EXPECT_EQ(RateFigures(std::vector<SecondCounts>(kHistorySeconds)).toStdString(),
            "Lines per second, last 60 min: now 0, peak 0, mean 0.0");
}

}  // namespace
