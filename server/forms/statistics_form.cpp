/*
 * Fills a window with two sortable tables, a line of severity counts and a chart. One call of
 * Refresh() reads the tally's clock once and takes the tables, the rate and the history for that
 * same moment. Fill() writes the rows through SetCell(), which reuses the cells of the pass before
 * and keeps beside each text the number that SortedItem compares. Showing the window refreshes it
 * at once and starts the timer; hiding it stops the timer.
 */
#include "server/forms/statistics_form.h"

#include <vector>

#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QShowEvent>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "server/forms/rate_chart.h"
#include "server/forms/server_fonts.h"
#include "server/view/line_tally.h"
#include "server/view/line_view.h"

namespace server {
namespace {

// A cell that sorts by a number of its own, not by its text.
class SortedItem : public QTableWidgetItem {
 public:
  // Qt's table sort compares cells through this operator. A cell without a number under UserRole
  // would count as 0, because an empty QVariant converts to 0.0.
  bool operator<(const QTableWidgetItem& other) const override {
    return data(Qt::UserRole).toDouble() < other.data(Qt::UserRole).toDouble();
  }
};

QString WorstText(int severity) {
  return severity < kSeverityNone ? QString::fromLatin1(SeverityName(severity)) : QStringLiteral("-");
}

// "2027-01-02 17:05:09", and a number that sorts the same way.
QString LastSeenText(const LocalTime& t) { return QString::fromStdString(TimeStampText(t).substr(0, 19)); }
// Not an epoch time, only a number that grows with the date: each field is multiplied past the
// range of the next, 13 for months up to 12 and 32 for days up to 31. The time 17:05:09 adds 17 *
// 3600 + 5 * 60 + 9 = 61509. The 13.0 makes the sum a double; an int would overflow, as the year
// 2027 alone gives about 7.3e10.
double LastSeenKey(const LocalTime& t) {
  return ((((t.Year * 13.0 + t.Month) * 32 + t.Day) * 24 + t.Hour) * 60 + t.Minute) * 60 + t.Second +
         t.Millisecond / 1000.0;
}

void SetCell(QTableWidget& table, int row, int column, const QString& text, double key, Qt::Alignment align) {
  QTableWidgetItem* item = table.item(row, column);
  if (item == nullptr) {
    // Made only where the row has no cell yet; setItem() hands it to the table, which deletes it.
    item = new SortedItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setTextAlignment(align | Qt::AlignVCenter);
    table.setItem(row, column, item);
  }
  // The key is set even when the text stands: rates of 1.04 and 1.01 both read "1.0" and still
  // sort apart.
  if (item->text() != text) item->setText(text);
  item->setData(Qt::UserRole, key);
}

void Fill(QTableWidget& table, const std::vector<SourceRow>& rows) {
  // Sorting waits until every cell is set, then sorts once by the column
  // the user chose.
  table.setSortingEnabled(false);
  // Surplus rows go with their cells, and new rows start without any. A kept row holds whatever
  // the last sort left there, so the loop must write each column of it.
  table.setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const SourceRow& row = rows[static_cast<std::size_t>(r)];
    // The others' row sorts by name after every address and name.
    SetCell(table, r, StatisticsForm::kName, QString::fromStdString(row.name), row.others ? 1.0 : 0.0, Qt::AlignLeft);
    SetCell(table, r, StatisticsForm::kLines, QString::number(static_cast<qulonglong>(row.lines)),
            static_cast<double>(row.lines), Qt::AlignRight);
    SetCell(table, r, StatisticsForm::kRate, QString::number(row.rate, 'f', 1), row.rate, Qt::AlignRight);
    SetCell(table, r, StatisticsForm::kLastSeen, LastSeenText(row.lastSeen), LastSeenKey(row.lastSeen), Qt::AlignLeft);
    // The worst first when sorted downwards.
    SetCell(table, r, StatisticsForm::kWorst, WorstText(row.worstSeverity), kSeverityNone - row.worstSeverity,
            Qt::AlignLeft);
  }
  table.setSortingEnabled(true);
}

// The header labels must stay in the order of StatisticsForm::Column, whose last value, kColumns,
// serves as the number of columns.
QTableWidget* MakeTable(const QString& name, const QString& what, QWidget* parent) {
  auto* table = new QTableWidget(0, StatisticsForm::kColumns, parent);
  table->setObjectName(name);
  table->setHorizontalHeaderLabels({what, QStringLiteral("Lines"), QStringLiteral("Lines/s"),
                                    QStringLiteral("Last seen"), QStringLiteral("Worst (1 h)")});
  table->verticalHeader()->hide();
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setWordWrap(false);
  table->horizontalHeader()->setSectionResizeMode(StatisticsForm::kName, QHeaderView::Stretch);
  // Room for the widest text of each column, measured once (not per refresh).
  const QFontMetrics metrics(FormFont());
  const int pad = 3 * metrics.averageCharWidth();
  table->setColumnWidth(StatisticsForm::kLines, metrics.horizontalAdvance(QStringLiteral("0000000000")) + pad);
  table->setColumnWidth(StatisticsForm::kRate, metrics.horizontalAdvance(QStringLiteral("0000000.0")) + pad);
  table->setColumnWidth(StatisticsForm::kLastSeen,
                        metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + pad);
  table->setColumnWidth(StatisticsForm::kWorst, metrics.horizontalAdvance(QStringLiteral("Worst (1 h)")) + pad);
  table->verticalHeader()->setDefaultSectionSize(metrics.height() + 6);
  table->setSortingEnabled(true);
  // The table is still empty, so this only sets the header's sort indicator. Fill() sorts by that
  // indicator when it turns sorting on again, until the user clicks another column.
  table->sortItems(StatisticsForm::kRate, Qt::DescendingOrder);
  return table;
}

}  // namespace

// Qt::Window gives it a window of its own even with a parent, which still owns it. The tables stay
// empty and the timer stands until the first showEvent().
StatisticsForm::StatisticsForm(const LineTally& tally, QWidget* parent) : QWidget(parent, Qt::Window), tally_(tally) {
  setObjectName(QStringLiteral("StatisticsForm"));
  setWindowTitle(QStringLiteral("veltrad - Statistics"));
  setFont(FormFont());
  resize(960, 680);

  Senders = MakeTable(QStringLiteral("SendersTable"), QStringLiteral("Sender"), this);
  Hosts = MakeTable(QStringLiteral("HostsTable"), QStringLiteral("Host"), this);
  Severities = new QLabel(this);
  Severities->setObjectName(QStringLiteral("SeverityCounts"));
  Severities->setTextFormat(Qt::RichText);
  Chart = new RateChart(false, this);
  Chart->setObjectName(QStringLiteral("RateChart"));

  auto* tables = new QSplitter(Qt::Horizontal, this);
  tables->addWidget(Senders);
  tables->addWidget(Hosts);
  auto* layout = new QVBoxLayout(this);
  // Spare height is shared 3 to 2 between the tables and the chart; the label between them has no
  // stretch.
  layout->addWidget(tables, 3);
  layout->addWidget(Severities);
  layout->addWidget(Chart, 2);

  RefreshTimer = new QTimer(this);
  RefreshTimer->setObjectName(QStringLiteral("StatisticsTimer"));
  RefreshTimer->setInterval(1000);
  connect(RefreshTimer, &QTimer::timeout, this, &StatisticsForm::Refresh);
}

void StatisticsForm::Refresh() {
  const Statistics& stats = tally_.Stats();
  const SteadyTime now = tally_.Now();
  Fill(*Senders, stats.Senders(now));
  Fill(*Hosts, stats.Hosts(now));
  QString counts = QStringLiteral("Lines: <b>%1</b>, %2/s now &nbsp;&nbsp;")
                       .arg(static_cast<qulonglong>(stats.Lines()))
                       .arg(stats.Rate(now), 0, 'f', 1);
  // One index serves as severity, colour and place in SeverityCounts(); from kSeverityNone on it
  // stands for the lines without a PRI.
  for (int s = 0; s < kSeverityKinds; ++s) {
    const QString name = s < kSeverityNone ? QString::fromLatin1(SeverityName(s)) : QStringLiteral("no PRI");
    counts += QStringLiteral("<span style=\"color:%1\">&#9632;</span> %2 %3 &nbsp;")
                  .arg(RateChart::SeverityColour(s).name(), name)
                  .arg(static_cast<qulonglong>(stats.SeverityCounts()[static_cast<std::size_t>(s)]));
  }
  Severities->setText(counts);
  Chart->SetHistory(stats.History(now));
}

// Minimized or restored by the window manager (spontaneous), the window only
// stops or starts its timer; shown or closed, it says so too.
void StatisticsForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The timer's first tick comes a second later, so without this call the window would open with
  // old or empty numbers.
  Refresh();
  RefreshTimer->start();
  if (!event->spontaneous()) emit shownChanged(true);
}

void StatisticsForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  RefreshTimer->stop();
  if (!event->spontaneous()) emit shownChanged(false);
}

}  // namespace server
