// The History window over an in-memory backend (history_fake.h), driven
// through its objectNames offscreen: days and ranges, rows that grow while
// a day is indexed, a jump to a time, following, the filter and the find
// over the whole range, cancelling a search, the export, and the live
// view's Show in history; and over a day of many screens, where Qt holds
// only the rows on screen: the bar, the keys, the wheel and the mouse, a
// selection longer than the screen, and the find and the jump far off it.
#include "server/forms/history_form.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "file_text.h"
#include "history_fake.h"
#include "history_window_test_support.h"
#include "pump_until.h"
#include "server/forms/log_view.h"
#include "server/history/history_model.h"
#include "server/view/line_table.h"
#include "temp_dir.h"

using namespace server;
using server::testing::FakeHistory;

namespace {

// Drives the History window with made-up key, mouse and wheel events and reads the result from its
// child widgets, found by object name. The fixtures fill a FakeHistory, whose backend the form
// lists, opens, searches and exports through; a test then changes the fake source while the window
// is open and waits with PumpUntil for the window to notice. The fake also records which days were
// opened and what was exported, so requests can be checked as well as rows. LongDayTest uses one
// day of 3000 lines, where a row on screen and a line of the day are different numbers. The last
// test is about LogView alone.
void PressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QCoreApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QCoreApplication::sendEvent(widget, &release);
}

// A click on the table's row `row` (of those on screen).
void Click(QTableView& table, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  const QPoint at = table.visualRect(table.model()->index(row, 0)).center();
  // Item views take mouse events on their viewport, and visualRect is in the viewport's
  // coordinates, so the events go there and not to the table.
  QMouseEvent press(QEvent::MouseButtonPress, at, table.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    modifiers);
  QCoreApplication::sendEvent(table.viewport(), &press);
  // The buttons argument is what is still held after the event, hence NoButton on a release.
  QMouseEvent release(QEvent::MouseButtonRelease, at, table.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      modifiers);
  QCoreApplication::sendEvent(table.viewport(), &release);
}

// A delta of 120 is one notch of a common wheel. A positive delta scrolls up, towards earlier
// lines.
void Wheel(QWidget* at, int delta) {
  QWheelEvent event(QPointF(10, 10), QPointF(at->mapToGlobal(QPoint(10, 10))), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(at, &event);
}

// Runs the events for a while: for what must not happen.
void PumpFor(int ms) {
  // The condition never holds, so the events run for the full time.
  PumpUntil([] { return false; }, std::chrono::milliseconds(ms));
}

std::string Line(const char* time, const char* sender, const char* payload) {
  return std::string(time) + ".000 " + sender + "(514) " + payload + "\r\n";
}

// Three days; "disk error" is on the first and the third, "link up" on all.
std::map<std::string, std::vector<std::string>> Days() {
  return {
      {"2027-01-01",
       {Line("2027-01-01 08:00:00", "192.0.2.1", "<134>Jan  1 08:00:00 router1 kernel: eth0: link up"),
        Line("2027-01-01 09:30:00", "10.0.0.7", "<11>Jan  1 09:30:00 nas smbd[88]: disk error on /dev/sdb"),
        Line("2027-01-01 12:00:00", "192.0.2.2", "<134>Jan  1 12:00:00 switch2 kernel: port 7: link up")}},
      {"2027-01-02",
       {Line("2027-01-02 07:00:00", "192.0.2.2", "<134>Jan  2 07:00:00 switch2 kernel: port 1: link up"),
        Line("2027-01-02 10:00:00", "192.0.2.1", "<38>Jan  2 10:00:00 router1 sshd[311]: Accepted key"),
        Line("2027-01-02 10:00:00", "192.0.2.1", "<38>Jan  2 10:00:00 router1 sshd[311]: Closed key"),
        Line("2027-01-02 18:00:00", "192.0.2.1", "<134>Jan  2 18:00:00 router1 kernel: eth1: link up")}},
      {"2027-01-03",
       {Line("2027-01-03 06:00:00", "10.0.0.7", "<11>Jan  3 06:00:00 nas smbd[88]: disk error on /dev/sdc"),
        Line("2027-01-03 06:00:01", "192.0.2.1", "<132>Jan  3 06:00:01 router1 kernel: eth0: link up")}},
  };
}

// Tests set up history_ first and call Open() themselves, because several of them need the fake
// changed before the window asks it for anything.
class HistoryFormTest : public HistoryWindowTest {
 protected:
  void SetUp() override { history_.days = Days(); }
  // Backend() looks at canExport when it is called, so that has to be set before. The other fields
  // are read through a pointer to history_ at each request, so later changes to them count.
  HistoryForm& Open() { return OpenOver(history_.Backend(), "/var/log/veltrad"); }

  FakeHistory history_;
};

// A day of many screens of lines, one a second from midnight ("n=<i>"),
// "mark" on lines 40 and 2500, opened as the newest day.
class LongDayTest : public HistoryFormTest {
 protected:
  // Many times what fits on a screen, yet below 3600, so that the whole day lies within its first
  // hour.
  static constexpr int kLines = 3000;
  void SetUp() override {
    for (int i = 0; i < kLines; ++i) {
      char time[32];
      std::snprintf(time, sizeof time, "2027-01-04 %02d:%02d:%02d", i / 3600, i / 60 % 60, i % 60);
      const std::string payload = "<14>app: n=" + std::to_string(i) + (i == 40 || i == 2500 ? " mark" : "");
      day_.push_back(Line(time, "192.0.2.9", payload.c_str()));
    }
    // Replaces the three days of the base fixture, so the day is the single entry in the list and
    // Choose({0}) opens it.
    history_.days = {{"2027-01-04", day_}};
    Open();
    Choose({0});
  }
  // The first line on screen, as Qt draws it.
  std::string TopLine() { return form_->Table->indexAt(QPoint(5, 2)).data().toString().toStdString(); }
  // The text the window should draw for line i, with escaped UTF-8 read as text, to compare with
  // TopLine().
  std::string ShownOf(int i) { return ShownLine(day_[static_cast<std::size_t>(i)], true).toStdString(); }
  // Reads the selection by exporting it. Without a filter the numbers handed to the backend are
  // the day's own line numbers, off screen or not.
  std::vector<std::uint64_t> Exported() {
    EXPECT_EQ(form_->ExportTo(ExportFormat::StoredLines, "/tmp/out.log"), "");
    // back() is the newest export, so the helper can be called again and again in one test.
    return history_.exports.empty() ? std::vector<std::uint64_t>{} : history_.exports.back().lines;
  }
  // `to` is left out: Span(2, 5) gives 2, 3, 4.
  static std::vector<std::uint64_t> Span(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> lines;
    for (std::uint64_t i = from; i < to; ++i) lines.push_back(i);
    return lines;
  }

  // The day as stored, kept beside the fake's copy as the text to expect.
  std::vector<std::string> day_;
};

TEST_F(HistoryFormTest, DaysAreListedNewestFirstAndARangeShowsAsOneSequence) {
  Open();
  auto* days = Child<QTreeWidget>("DaysList");
  ASSERT_EQ(days->topLevelItemCount(), 3);
  EXPECT_EQ(days->topLevelItem(0)->text(0).toStdString(), "2027-01-03");
  EXPECT_EQ(days->topLevelItem(2)->text(0).toStdString(), "2027-01-01");
  EXPECT_FALSE(days->topLevelItem(0)->text(1).isEmpty());
  // Nothing is opened until a day is chosen.
  EXPECT_EQ(Rows(), 0);

  // Choose takes rows of the list, which is newest first: 1 is January 2, and {0, 2} below is
  // January 3 and 1.
  Choose({1});
  EXPECT_EQ(Shown(), Days()["2027-01-02"]);
  // Two days, chosen newest first, are one sequence in the order of time.
  Choose({0, 2});
  // The days are opened oldest first, whatever order they were chosen in.
  EXPECT_EQ(history_.opened, (std::vector<std::string>{"2027-01-01", "2027-01-03"}));
  const std::vector<std::string> third = Days()["2027-01-03"];
  std::vector<std::string> both = Days()["2027-01-01"];
  both.insert(both.end(), third.begin(), third.end());
  EXPECT_EQ(Shown(), both);

  // Raw lines in one column, or the live table's columns.
  HistoryModel& model = *form_->Model();
  EXPECT_EQ(model.columnCount(), 1);
  EXPECT_EQ(model.data(model.index(1, 0), Qt::DisplayRole).toString(), ShownLine(both[1], true));
  // The line starts with <11>, and 11 = 1 * 8 + 3, so its severity is 3, shown as "err" in the
  // columns below.
  EXPECT_EQ(model.data(model.index(1, 0), LineTableModel::kSeverityRole).toInt(), 3);
  Child<QCheckBox>("HistoryColumns")->setChecked(true);
  ASSERT_EQ(model.columnCount(), LineTableModel::kColumnCount);
  EXPECT_EQ(model.data(model.index(1, LineTableModel::kHost), Qt::DisplayRole).toString().toStdString(), "nas");
  EXPECT_EQ(model.data(model.index(1, LineTableModel::kSeverity), Qt::DisplayRole).toString().toStdString(), "err");
  EXPECT_TRUE(form_->Table->horizontalHeader()->isSectionHidden(LineTableModel::kPort));
}

TEST_F(HistoryFormTest, WhatTheBackendCannotReadIsSaidInTheStatusLine) {
  history_.listProblem = "/var/log/veltrad: (13) Permission denied";
  Open();
  auto* status = Child<QLabel>("HistoryStatus");
  EXPECT_EQ(status->text().toStdString(), history_.listProblem);
  // Set after Open() and before the choice, as the fake copies it into the source when a day is
  // opened.
  history_.problemAtOpen = "log-2027-01-02.log: (5) Input/output error";
  Choose({1});
  EXPECT_EQ(status->text().toStdString(), history_.problemAtOpen);
  // And one found while the day is read.
  status->clear();
  // Changed on the source already open: the window has to ask it again by itself, so this is
  // waited for and not checked at once.
  history_.source->problem = "log-2027-01-02.log: cut while it was read";
  EXPECT_TRUE(PumpUntil([&] { return status->text().toStdString() == history_.source->problem; }));
  // No day at all is said too.
  history_.days.clear();
  history_.listProblem.clear();
  // The list is read again only on request, and here the folder has no day and the backend no
  // words of its own.
  form_->LoadDays();
  EXPECT_TRUE(status->text().contains(QStringLiteral("No stored day"))) << status->text().toStdString();
}

TEST_F(HistoryFormTest, Utf8AsTextChangesTheShownLinesAndWhatTheFilterKeeps) {
  const std::string cafe = Line("2027-01-04 10:00:00", "192.0.2.1", "<14>Jan  4 10:00:00 pos app: caf<C3><A9> open");
  // The second line has a plain "e", so a filter on the accented letter has to tell the two apart.
  // C3 A9 are the UTF-8 bytes of that letter, stored escaped.
  history_.days["2027-01-04"] = {cafe, Line("2027-01-04 10:00:01", "192.0.2.1", "<14>Jan  4 10:00:01 pos app: cafe")};
  Open();
  Choose({0});
  HistoryModel& model = *form_->Model();
  EXPECT_TRUE(model.data(model.index(0, 0), Qt::DisplayRole).toString().contains(QStringLiteral("caf\u00e9 open")));
  Child<QLineEdit>("FilterEdit")->setText(QStringLiteral("caf\u00e9"));
  EXPECT_TRUE(PumpUntil([&] { return !Searching(); }));
  EXPECT_EQ(Shown(), std::vector<std::string>{cafe});
  // Now the line reads caf<C3><A9> and holds no accented letter, so the same filter has to be
  // searched again and keeps nothing.
  Child<QCheckBox>("HistoryUtf8")->setChecked(false);
  EXPECT_TRUE(PumpUntil([&] { return !Searching(); }));
  EXPECT_EQ(Rows(), 0);
  Child<QLineEdit>("FilterEdit")->clear();
  EXPECT_TRUE(model.data(model.index(0, 0), Qt::DisplayRole).toString().contains(QStringLiteral("caf<C3><A9> open")));
}

TEST_F(HistoryFormTest, RowsGrowWhileTheDayIsIndexedAndTheProgressBarShows) {
  // The source reports the smaller of `indexed` and its real count, so the window first sees one
  // line of four.
  history_.indexedAtOpen = 1;
  history_.indexingAtOpen = true;
  Open();
  Choose({1});
  ASSERT_NE(history_.source, nullptr);
  // A quarter done is expected as 250 on the bar.
  history_.source->progress = 0.25;
  auto* progress = Child<QProgressBar>("IndexProgress");
  // The first screen at once, with what is indexed so far.
  EXPECT_EQ(Rows(), 1);
  EXPECT_TRUE(PumpUntil([&] { return progress->isVisible() && progress->value() == 250; }));
  // Rows must follow while indexing is still going on, not just when it ends.
  history_.source->indexed = 3;
  EXPECT_TRUE(PumpUntil([&] { return Rows() == 3; }));
  // UINT64_MAX stands for every line: the smaller of it and 4 is 4.
  history_.source->indexed = UINT64_MAX;
  history_.source->indexing = false;
  EXPECT_TRUE(PumpUntil([&] { return Rows() == 4 && !progress->isVisible(); }));
  EXPECT_EQ(Shown(), Days()["2027-01-02"]);
}

TEST_F(HistoryFormTest, EnterInTheJumpEditGoesToTheFirstLineAtOrAfterThatTime) {
  Open();
  Choose({1});
  auto* jump = Child<QDateTimeEdit>("JumpEdit");
  const std::vector<std::string> day = Days()["2027-01-02"];
  const struct {
    const char* time;
    std::size_t line;
  } cases[] = {{"2027-01-02 09:59:59", 1},
               {"2027-01-02 10:00:00", 1},
               {"2027-01-02 10:00:01", 3},
               {"2027-01-01 00:00:00", 0},
               {"2027-01-03 00:00:00", 3}};
  for (const auto& c : cases) {
    jump->setDateTime(QDateTime::fromString(QString::fromLatin1(c.time), QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    PressKey(jump, Qt::Key_Return);
    EXPECT_EQ(CurrentLine(), day[c.line]) << c.time;
  }
}

TEST_F(HistoryFormTest, AJumpToALineNotIndexedYetWaitsForIt) {
  history_.indexedAtOpen = 1;
  history_.indexingAtOpen = true;
  Open();
  Choose({1});
  form_->JumpTo("2027-01-02 18:00:00");
  // With one line indexed the source can name no line at 18:00. While indexing goes on that must
  // not be taken for the end of the day, so no line becomes current.
  EXPECT_EQ(CurrentLine(), "");
  // `indexing` stays true: the jump is made as soon as its line is there, without waiting for the
  // rest.
  history_.source->indexed = UINT64_MAX;
  EXPECT_TRUE(PumpUntil([&] { return CurrentLine() == Days()["2027-01-02"][3]; }));
}

TEST_F(HistoryFormTest, FollowingShowsTheLinesAddedAndStaysAtTheEnd) {
  // 200 lines more than the day's 2, so the rows overflow the screen and the bar has somewhere to
  // go.
  for (int i = 0; i < 200; ++i) {
    history_.days["2027-01-03"].push_back(Line("2027-01-03 07:00:00", "192.0.2.9", "<14>Jan  3 07:00:00 app: tick"));
  }
  Open();
  Choose({0});
  auto* follow = Child<QCheckBox>("FollowCheck");
  follow->setChecked(true);
  QScrollBar& bar = *form_->TableScroll;
  // A bar without a range is at its maximum too, so the range is asked for first.
  EXPECT_TRUE(PumpUntil([&] { return bar.maximum() > 0 && bar.value() == bar.maximum(); }));
  const std::string added = Line("2027-01-03 08:00:00", "192.0.2.9", "<14>Jan  3 08:00:00 app: new one");
  // 202 lines and these 2 make 204. The source takes them in at its next Refresh, which following
  // has to call.
  history_.source->growth = {added, added};
  EXPECT_TRUE(PumpUntil([&] { return Rows() == 204; }));
  EXPECT_TRUE(PumpUntil([&] { return bar.value() == bar.maximum(); }));
  EXPECT_EQ(std::string(form_->Model()->TextAt(203)), added);
  // Words about a cut or replaced file reach the status line.
  history_.source->refreshWords = "log-2027-01-03.log was replaced";
  auto* status = Child<QLabel>("HistoryStatus");
  EXPECT_TRUE(PumpUntil([&] { return status->text() == QStringLiteral("log-2027-01-03.log was replaced"); }));
  // A file cut while followed: the rows are those it has now, and a
  // filter is searched again.
  Child<QLineEdit>("FilterEdit")->setText(QStringLiteral("new one"));
  EXPECT_TRUE(PumpUntil([&] { return !Searching() && Rows() == 2; }));
  // Counts the searches begun so far, to show further down that the cut file led to a new one.
  const int starts = history_.searches.front()->starts;
  // Leaves the first 150 lines, which drops both "new one" lines; the next Refresh adds one back,
  // so there are 151 lines and the filter keeps 1.
  history_.source->lines.resize(150);
  history_.source->growth = {added};
  EXPECT_TRUE(PumpUntil([&] { return !Searching() && Rows() == 1; }));
  // The matches found before are line numbers of the longer file and mean nothing in the cut one,
  // so a new search is needed.
  EXPECT_GT(history_.searches.front()->starts, starts);
  EXPECT_EQ(history_.source->lines.size(), 151u);
  Child<QLineEdit>("FilterEdit")->clear();
  // Without a filter no search is needed, so the rows are back at once.
  EXPECT_EQ(Rows(), 151);

  // Without following, nothing more is read.
  follow->setChecked(false);
  // This stays in `growth`, as nobody calls Refresh any more.
  history_.source->growth = {added};
  PumpFor(300);
  EXPECT_EQ(Rows(), 151);
}

TEST_F(HistoryFormTest, AFilterWithAnExclusionShowsOnlyItsLinesOverTheRangeAndWhatFollowingAdds) {
  Open();
  Choose({0, 1, 2});
  auto* filter = Child<QLineEdit>("FilterEdit");
  // Five lines say "link up"; two of them are from switch2, which leaves one on each day.
  filter->setText(QStringLiteral("\"link up\" -host:switch2"));
  EXPECT_TRUE(PumpUntil([&] { return !Searching(); }));
  const std::map<std::string, std::vector<std::string>> days = Days();
  EXPECT_EQ(Shown(),
            (std::vector<std::string>{days.at("2027-01-01")[0], days.at("2027-01-02")[3], days.at("2027-01-03")[1]}));
  // A severity term too, and a term that is not applied is said.
  filter->setText(QStringLiteral("sev:<=err -host:nas"));
  EXPECT_TRUE(PumpUntil([&] { return !Searching(); }));
  // The two lines at err or worse both come from nas, so the two terms together leave nothing.
  EXPECT_EQ(Rows(), 0);
  filter->setText(QStringLiteral("link sev:<=bogus"));
  auto* error = Child<QLabel>("FilterError");
  // Checked without running events: a bad term has to be named as soon as the text is set.
  EXPECT_TRUE(error->isVisible());
  EXPECT_TRUE(error->text().contains(QStringLiteral("sev:<=bogus")));
  filter->setText(QStringLiteral("\"link up\" -host:switch2"));
  EXPECT_TRUE(PumpUntil([&] { return !Searching() && Rows() == 3; }));

  // Followed growth is filtered as it comes.
  Child<QCheckBox>("FollowCheck")->setChecked(true);
  const std::string kept =
      Line("2027-01-03 09:00:00", "192.0.2.1", "<134>Jan  3 09:00:00 router1 kernel: eth2: link up");
  const std::string hidden = Line("2027-01-03 09:00:01", "192.0.2.2", "<134>Jan  3 09:00:01 switch2 kernel: link up");
  // One of the three passes the filter, so the rows go from 3 to 4 and not to 6.
  history_.source->growth = {hidden, kept, hidden};
  EXPECT_TRUE(PumpUntil([&] { return Rows() == 4; }));
  EXPECT_EQ(std::string(form_->Model()->TextAt(3)), kept);

  // No filter: every line again.
  filter->clear();
  // The 9 lines of the three days and the 3 that were added, hidden ones included.
  EXPECT_EQ(Rows(), 12);
}

TEST_F(HistoryFormTest, CancelStopsASearchAndKeepsWhatItFound) {
  // Read when the search is made on opening, so it has to be set before Choose. One batch is two
  // lines, of which the first says "link", so the search stops with 1 row.
  history_.holdSearchesAfter = 1;
  Open();
  Choose({0, 1, 2});
  Child<QLineEdit>("FilterEdit")->setText(QStringLiteral("link"));
  auto* cancel = Child<QToolButton>("SearchCancel");
  EXPECT_TRUE(PumpUntil([&] { return Rows() == 1; }));
  EXPECT_TRUE(Searching());
  EXPECT_TRUE(cancel->isVisible());
  cancel->click();
  // Cancelling takes effect within the click; no events are run in between.
  EXPECT_FALSE(Searching());
  EXPECT_FALSE(cancel->isVisible());
  EXPECT_TRUE(Child<QLabel>("HistoryStatus")->text().contains(QStringLiteral("cancelled")));
  // The search's late words change nothing; the view stays usable.
  for (auto* search : history_.searches) search->Release();
  // The fake calls a cancelled search's `done` from the event loop, so it needs time to arrive
  // before the rows are checked again.
  PumpFor(100);
  EXPECT_EQ(Rows(), 1);
  form_->Table->selectRow(0);
  EXPECT_EQ(CurrentLine(), Days()["2027-01-01"][0]);
}

TEST_F(HistoryFormTest, FindNextAndPreviousGoAcrossTheWholeRangeAndSkipWhatTheFilterHides) {
  Open();
  Choose({0, 1, 2});
  auto* find = Child<QLineEdit>("FindEdit");
  // The stored text is in lower case, so this also shows that the find ignores case.
  find->setText(QStringLiteral("DISK ERROR"));
  EXPECT_TRUE(PumpUntil([&] { return !Searching(); }));
  EXPECT_EQ(Child<QLabel>("FindCount")->text().toStdString(), "2");
  const std::string first = Days()["2027-01-01"][1];
  const std::string second = Days()["2027-01-03"][0];
  Child<QToolButton>("FindNext")->click();
  EXPECT_EQ(CurrentLine(), first);
  // Return in the find edit has to do the same as the button.
  PressKey(find, Qt::Key_Return);
  EXPECT_EQ(CurrentLine(), second);
  form_->FindNext();  // around past the end
  EXPECT_EQ(CurrentLine(), first);
  form_->FindPrevious();  // and back past the start
  EXPECT_EQ(CurrentLine(), second);

  // With a filter that hides the first, only the second is found.
  Child<QLineEdit>("FilterEdit")->setText(QStringLiteral("sdc"));
  // The filter sets off a search, and the find's matches have to be those among the lines left.
  EXPECT_TRUE(PumpUntil([&] { return !Searching(); }));
  form_->FindNext();
  EXPECT_EQ(CurrentLine(), second);
  // With a single match, going round comes back to the same line rather than saying that nothing
  // was found.
  form_->FindNext();
  EXPECT_EQ(CurrentLine(), second);
  find->setText(QStringLiteral("nowhere"));
  EXPECT_TRUE(PumpUntil([&] { return !Searching(); }));
  form_->FindNext();
  EXPECT_EQ(Child<QLabel>("HistoryStatus")->text().toStdString(), "Not found");
}

TEST_F(HistoryFormTest, ExportHandsTheFilteredLinesOrTheSelectionToTheBackend) {
  Open();
  Choose({0, 1, 2});
  Child<QLineEdit>("FilterEdit")->setText(QStringLiteral("router1"));
  EXPECT_TRUE(PumpUntil([&] { return !Searching(); }));
  // The sequence's lines: day one's 3, day two's 4, day three's 2.
  EXPECT_EQ(form_->ExportTo(ExportFormat::Csv, "/tmp/out.csv"), "");
  ASSERT_EQ(history_.exports.size(), 1u);
  EXPECT_EQ(history_.exports[0].lines, (std::vector<std::uint64_t>{0, 4, 5, 6, 8}));
  EXPECT_EQ(history_.exports[0].format, ExportFormat::Csv);
  EXPECT_EQ(history_.exports[0].path, "/tmp/out.csv");
  EXPECT_TRUE(Child<QLabel>("HistoryStatus")->text().contains(QStringLiteral("5 lines")));

  form_->Table->selectionModel()->select(form_->Model()->index(3, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
  form_->Table->selectionModel()->select(form_->Model()->index(1, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(form_->ExportTo(ExportFormat::StoredLines, "/tmp/out.log"), "");
  ASSERT_EQ(history_.exports.size(), 2u);
  EXPECT_EQ(history_.exports[1].lines, (std::vector<std::uint64_t>{4, 6}));
  EXPECT_NE(Child<QToolButton>("Export1"), nullptr);
}

// The export runs on a thread of its own: its progress shows, the window
// answers meanwhile, Cancel (or choosing other days) leaves the target as
// it was and no temporary file; an export that ends says its lines.
TEST_F(HistoryFormTest, ExportRunsBesideTheWindowWithProgressAndCancel) {
  TempDir dir;
  const std::string target = dir.file("out.log");
  // Content to recognise later: a cancelled export must leave these very bytes.
  WriteFile(target, "old\n");
  history_.holdExport = true;
  Open();
  Choose({0, 1, 2});
  auto* progress = Child<QProgressBar>("ExportProgress");
  auto* cancel = Child<QToolButton>("ExportCancel");
  auto* status = Child<QLabel>("HistoryStatus");
  // Starts an export and returns while it is held, with its progress on screen. The ASSERT inside
  // leaves just this lambda, not the test.
  const auto exportHeld = [&] {
    // Set back before each start, or an export begun after a released one would not be held. It is
    // atomic because the export's thread reads it.
    history_.releaseExport = false;
    ASSERT_EQ(form_->StartExport(ExportFormat::StoredLines, target), "");
    // HeldLines gives 20000 of the 40000 lines it announces and then waits, so the bar can pass 0
    // but the export cannot end by itself.
    EXPECT_TRUE(PumpUntil([&] { return progress->isVisible() && progress->value() > 0; })) << progress->value();
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_FALSE(Child<QToolButton>("Export1")->isEnabled());
    // One export at a time: a second is refused with words, even when asked for past the disabled
    // button.
    EXPECT_NE(form_->StartExport(ExportFormat::Csv, target), "");
  };
  const auto untouched = [&] {
    EXPECT_EQ(ReadFile(target), "old\n");
    // The target is the one entry in the folder, so a temporary file left behind would make it 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
  };

  exportHeld();
  // A filter can be searched to its end while the export is held, so the export does not block the
  // window's events.
  Child<QLineEdit>("FilterEdit")->setText(QStringLiteral("router1"));
  EXPECT_TRUE(PumpUntil([&] { return !Searching() && Rows() == 5; })) << Rows();
  cancel->click();
  // No events are run after the click: by the time it returns the export must have ended and said
  // so.
  EXPECT_EQ(status->text().toStdString(), "Export cancelled: " + target + " is as it was");
  EXPECT_FALSE(progress->isVisible());
  EXPECT_TRUE(Child<QToolButton>("Export1")->isEnabled());
  untouched();

  exportHeld();
  // Opening another day replaces the source that the export was given, so the export has to end
  // before that.
  Choose({1});
  EXPECT_EQ(status->text().toStdString(), "Export cancelled: " + target + " is as it was");
  untouched();

  exportHeld();
  // Released, the source says that it has no more lines. That is a normal end, and the words give
  // the 20000 written, not the 40000 announced.
  history_.releaseExport = true;
  EXPECT_TRUE(PumpUntil([&] { return !progress->isVisible(); }));
  EXPECT_EQ(status->text(), QStringLiteral("20000 lines written to %1").arg(QString::fromStdString(target)));
  EXPECT_EQ(Lines(ReadFile(target)).size(), 20000u);
}

TEST_F(HistoryFormTest, WithoutAnExporterExportSaysSo) {
  // Has to come before Open(), where the backend is made without its export function.
  history_.canExport = false;
  Open();
  Choose({1});
  // The refusal is returned as words and nothing reaches the backend.
  EXPECT_EQ(form_->ExportTo(ExportFormat::StoredLines, "/tmp/out.log"), "Export is not available");
  EXPECT_TRUE(history_.exports.empty());
}

TEST_F(HistoryFormTest, ShowLineOpensTheLinesDayAtTheLineItself) {
  Open();
  const std::string line = Days()["2027-01-02"][2];  // the second line of its second
  form_->ShowLine(line);
  // The day is taken from the line's own date; no day had been chosen before.
  EXPECT_EQ(history_.opened, (std::vector<std::string>{"2027-01-02"}));
  EXPECT_EQ(CurrentLine(), line);
  EXPECT_EQ(Child<QTreeWidget>("DaysList")->selectedItems().size(), 1);
  // A day with no file is said.
  form_->ShowLine(Line("2026-05-05 10:00:00", "192.0.2.1", "gone"));
  EXPECT_TRUE(Child<QLabel>("HistoryStatus")->text().contains(QStringLiteral("2026-05-05")));
}

TEST_F(HistoryFormTest, ScreenshotWithAFilterAndItsProgress) {
  // 60 lines join the 3 and 4 of the two days chosen, which makes 67 to search.
  for (int i = 0; i < 60; ++i) {
    history_.days["2027-01-02"].push_back(Line(
        "2027-01-02 19:00:00", i % 3 == 0 ? "10.0.0.7" : "192.0.2.1",
        i % 3 == 0 ? "<11>Jan  2 19:00:00 nas smbd[88]: disk error" : "<134>Jan  2 19:00:00 router1 kernel: link up"));
  }
  // 15 batches of two lines stop the search after 30 of the 67. The first 7 lines give 3 matches
  // and the 23 added ones all match: 26 rows, enough for the 20 waited for below.
  history_.holdSearchesAfter = 15;
  Open();
  Choose({1, 2});
  Child<QCheckBox>("HistoryColumns")->setChecked(true);
  Child<QLineEdit>("FilterEdit")->setText(QStringLiteral("-host:switch2 -app:sshd"));
  // Held part of the way, so that the picture shows the progress.
  auto* progress = Child<QProgressBar>("SearchProgress");
  EXPECT_TRUE(PumpUntil([&] { return Rows() >= 20 && progress->value() > 0; }));
  EXPECT_TRUE(Searching());
  // QPixmap::save does not make missing folders.
  std::filesystem::create_directories(SCREENSHOT_DIR);
  const QPixmap picture = form_->grab();
  // A lower bound on the window's size, so that the picture is of a laid out window.
  EXPECT_GE(picture.width(), 1000);
  EXPECT_GE(picture.height(), 600);
  EXPECT_TRUE(picture.save(QString::fromUtf8(SCREENSHOT_DIR "/veltrad_history.png")));
}

TEST_F(LongDayTest, QtHoldsOnlyTheRowsOnScreenAndTheBarGoesOverEveryLine) {
  HistoryModel& model = *form_->Model();
  QScrollBar& bar = *form_->TableScroll;
  ASSERT_EQ(Rows(), kLines);
  const int full = form_->Table->FullRows();
  // The sums below mean little on a tiny window, so this asks for a real screen of rows.
  EXPECT_GT(full, 10);
  // Qt's rows: those of the screen, and one more that shows in part.
  EXPECT_EQ(model.rowCount(), full + 1);
  // The bar's value is the line at the top, and its largest value leaves a full last screen: with
  // 20 rows it would be 2980.
  EXPECT_EQ(bar.maximum(), kLines - full);
  EXPECT_EQ(bar.pageStep(), full);
  EXPECT_EQ(TopLine(), ShownOf(0));
  // The raw line's column is laid out as wide as a long line, past the screen.
  EXPECT_GT(form_->Table->columnWidth(0), form_->Table->viewport()->width());
  // The bar dragged anywhere across the day, and to its end.
  for (const int to : {1500, 17, kLines - full, kLines}) {
    // The last value, kLines, is past the bar's end and has to be held at its maximum.
    bar.setSliderPosition(to);
    const int top = std::min(to, kLines - full);
    EXPECT_EQ(TopLine(), ShownOf(top)) << to;
    // At the very end no line is left for the row that shows in part: with 20 full rows and top
    // 2980, the smaller of 21 and 20 is 20.
    EXPECT_EQ(model.rowCount(), std::min(full + 1, kLines - top)) << to;
    // The last row Qt holds must be the line that many rows below the top, so the model's window
    // has moved as a whole.
    EXPECT_EQ(model.Line(model.rowCount() - 1), day_[static_cast<std::size_t>(top + model.rowCount() - 1)]) << to;
  }
}

TEST_F(LongDayTest, KeysMoveTheCurrentLineAScreenAtATimeAndToEitherEnd) {
  HistoryTable& table = *form_->Table;
  QScrollBar& bar = *form_->TableScroll;
  const int full = table.FullRows();
  // Gives the keys a current line to start from.
  Click(table, 0);
  EXPECT_EQ(CurrentLine(), day_[0]);
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    int line;
  } steps[] = {
      {Qt::Key_Down, Qt::NoModifier, 1},
      {Qt::Key_PageDown, Qt::NoModifier, 1 + full},
      {Qt::Key_PageDown, Qt::NoModifier, 1 + 2 * full},
      {Qt::Key_Up, Qt::NoModifier, 2 * full},
      {Qt::Key_PageUp, Qt::NoModifier, full},
      {Qt::Key_End, Qt::ControlModifier, kLines - 1},
      {Qt::Key_Down, Qt::NoModifier, kLines - 1},
      {Qt::Key_PageUp, Qt::NoModifier, kLines - 1 - full},
      {Qt::Key_Home, Qt::ControlModifier, 0},
      {Qt::Key_Up, Qt::NoModifier, 0},
  };
  for (const auto& step : steps) {
    PressKey(&table, step.key, step.modifiers);
    EXPECT_EQ(CurrentLine(), day_[static_cast<std::size_t>(step.line)]) << step.key;
    // On screen, and the only line selected.
    EXPECT_LE(bar.value(), step.line) << step.key;
    // A line that shows in part does not count as on screen.
    EXPECT_LT(step.line, bar.value() + full) << step.key;
    EXPECT_EQ(table.Selection().Count(), 1u) << step.key;
  }
  PressKey(&table, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(bar.value(), bar.maximum());
  // Home and End alone stay on the line and scroll it sideways.
  QScrollBar& sideways = *table.horizontalScrollBar();
  // Without a range to scroll, value and maximum would both be 0 and the check below would prove
  // nothing.
  ASSERT_GT(sideways.maximum(), 0);
  PressKey(&table, Qt::Key_End);
  EXPECT_EQ(sideways.value(), sideways.maximum());
  EXPECT_EQ(CurrentLine(), day_[kLines - 1]);
  PressKey(&table, Qt::Key_Home);
  EXPECT_EQ(sideways.value(), 0);
  EXPECT_EQ(CurrentLine(), day_[kLines - 1]);
}

TEST_F(LongDayTest, ASelectionOfManyScreensStaysWhileItScrollsAndIsCopiedAndExportedWhole) {
  HistoryTable& table = *form_->Table;
  const int full = table.FullRows();
  Click(table, 2);
  for (int i = 0; i < 3; ++i) PressKey(&table, Qt::Key_PageDown, Qt::ShiftModifier);
  const int last = 2 + 3 * full;
  EXPECT_EQ(CurrentLine(), day_[static_cast<std::size_t>(last)]);
  EXPECT_EQ(Exported(), Span(2, last + 1));
  // Scrolled back, the rows on screen are given the selection to paint.
  form_->TableScroll->setSliderPosition(0);
  // With the bar at 0, Qt's rows and the day's lines have the same numbers. Row 1 lies above the
  // selection, row 2 starts it, and row `full` is the one shown in part.
  const QItemSelectionModel& qt = *table.selectionModel();
  EXPECT_FALSE(qt.isRowSelected(1, QModelIndex()));
  EXPECT_TRUE(qt.isRowSelected(2, QModelIndex()));
  EXPECT_TRUE(qt.isRowSelected(full, QModelIndex()));
  // Ctrl+C copies every selected line, those off screen too.
  QShortcut* copy = form_->findChild<QShortcut*>(QStringLiteral("HistoryCopy"));
  ASSERT_NE(copy, nullptr);
  // Fires the shortcut itself, which does not depend on the offscreen window having the focus.
  emit copy->activated();
  std::string copied;
  // What is copied is the shown text, one '\n' after each line and the last one too, not the
  // stored bytes.
  for (int i = 2; i <= last; ++i) copied += ShownOf(i) + "\n";
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), copied);

  // Shift+click far away: from the anchor (line 2) to there.
  form_->TableScroll->setSliderPosition(1000);
  Click(table, 0, Qt::ShiftModifier);
  EXPECT_EQ(Exported(), Span(2, 1001));
  // Ctrl+click takes one out, Ctrl+A selects every line, a click only its own.
  Click(table, 0, Qt::ControlModifier);
  EXPECT_EQ(Exported(), Span(2, 1000));
  PressKey(&table, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(Exported(), Span(0, kLines));
  Click(table, 3);
  EXPECT_EQ(Exported(), Span(1003, 1004));
  // Dragging past the screen's bottom edge scrolls a line a move and
  // selects from where the drag began.
  QWidget& rows = *table.viewport();
  // A move reports no button of its own; that the left one is down is told by `buttons` alone, and
  // this is what makes the move a drag.
  const auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, rows.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&rows, &event);
  };
  const QPoint row1 = table.visualRect(table.model()->index(1, 0)).center();
  // Just below the viewport, where no row lies.
  const QPoint below(5, rows.height() + 5);
  mouse(QEvent::MouseButtonPress, row1, Qt::LeftButton);
  for (int i = 0; i < 4; ++i) mouse(QEvent::MouseMove, below, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, below, Qt::NoButton);
  EXPECT_EQ(form_->Table->Top(), 1004u);
  EXPECT_EQ(Exported(), Span(1001, 1004 + full));
}

TEST_F(LongDayTest, TheWheelScrollsTheLinesAndEndsFollowing) {
  auto* follow = Child<QCheckBox>("FollowCheck");
  follow->setChecked(true);
  QScrollBar& bar = *form_->TableScroll;
  // Holds without running events: ticking the box goes to the end at once.
  EXPECT_EQ(bar.value(), bar.maximum());
  EXPECT_EQ(TopLine(), ShownOf(kLines - form_->Table->FullRows()));
  // The platform's own setting, so the test asks for it instead of assuming a number.
  const int step = QApplication::wheelScrollLines();
  Wheel(form_->Table->viewport(), 120);
  EXPECT_EQ(bar.value(), bar.maximum() - step);
  EXPECT_EQ(TopLine(), ShownOf(bar.value()));
  // If following stayed on, it would pull the view back to the end.
  EXPECT_TRUE(PumpUntil([&] { return !follow->isChecked(); }));
  // Two notches down after one up: the bar has to stop at its maximum.
  Wheel(form_->Table->viewport(), -240);
  EXPECT_EQ(bar.value(), bar.maximum());
}

TEST_F(LongDayTest, FindAndGoToMoveToLinesFarOffScreen) {
  const int full = form_->Table->FullRows();
  // Counts the full rows only, so a line half hidden at the bottom edge would fail.
  const auto onScreen = [&](int line) {
    const auto top = static_cast<int>(form_->Table->Top());
    return top <= line && line < top + full;
  };
  Child<QLineEdit>("FindEdit")->setText(QStringLiteral("mark"));
  EXPECT_TRUE(PumpUntil([&] { return !Searching(); }));
  form_->FindNext();
  EXPECT_EQ(CurrentLine(), day_[40]);
  EXPECT_TRUE(onScreen(40));
  form_->FindNext();
  EXPECT_EQ(CurrentLine(), day_[2500]);
  EXPECT_TRUE(onScreen(2500));
  form_->FindPrevious();
  EXPECT_EQ(CurrentLine(), day_[40]);

  // A time's first line goes to the top of the screen; near the end the
  // last screen stays full.
  form_->JumpTo("2027-01-04 00:33:20");
  // 33 * 60 + 20 = 2000.
  EXPECT_EQ(CurrentLine(), day_[2000]);
  EXPECT_EQ(TopLine(), ShownOf(2000));
  form_->JumpTo("2027-01-04 00:49:50");
  // 49 * 60 + 50 = 2990. Just 10 lines are left from there, too few for a screen, so the line is
  // current but not at the top.
  EXPECT_EQ(CurrentLine(), day_[2990]);
  EXPECT_EQ(form_->TableScroll->value(), form_->TableScroll->maximum());

  // Filtered, the bar and the rows are the filter's lines.
  Child<QLineEdit>("FilterEdit")->setText(QStringLiteral("mark"));
  EXPECT_TRUE(PumpUntil([&] { return !Searching(); }));
  EXPECT_EQ(Shown(), (std::vector<std::string>{day_[40], day_[2500]}));
  // Two matches fit on one screen, so there is no row in part and nothing for the bar to scroll.
  EXPECT_EQ(form_->Model()->rowCount(), 2);
  EXPECT_EQ(form_->TableScroll->maximum(), 0);
}

TEST(LiveViewShowInHistory, TheLineMenuHandsOnTheStoredLine) {
  LogView view;
  view.resize(900, 300);
  view.show();
  // Escaped UTF-8 shows as text; the stored line is handed on as stored.
  const std::string first = Line("2027-01-02 10:00:00", "192.0.2.1", "<38>router1 sshd: caf<C3><A9>");
  const std::string second = Line("2027-01-02 10:00:01", "192.0.2.1", "<38>router1 sshd: second");
  // Both lines go in together, so that the menu has to pick the one under the mouse.
  view.AddLines(first + second, 100);
  std::vector<std::string> handed;
  QObject::connect(&view, &LogView::showInHistory,
                   [&](const QByteArray& line) { handed.push_back(line.toStdString()); });
  // Once over the plain text and once over the table: each has a context menu of its own to hand
  // the line on from.
  for (const bool columns : {false, true}) {
    view.SetColumns(columns);
    // The cast gives both branches of the choice one type.
    QAbstractScrollArea* surface = columns ? static_cast<QAbstractScrollArea*>(view.Table()) : view.Memo();
    // Lets the newly shown surface lay itself out, as the position below is taken from it.
    QCoreApplication::processEvents();
    const QPoint at = columns ? view.Table()->visualRect(view.Table()->model()->index(0, 0)).center() : QPoint(5, 5);
    // Sends the signal that a right click would lead to, with a point inside the first line.
    emit surface->customContextMenuRequested(at);
    auto* menu = view.findChild<QMenu*>(QStringLiteral("LineMenu1"));
    ASSERT_NE(menu, nullptr);
    auto* action = menu->findChild<QAction*>(QStringLiteral("ShowInHistory1"));
    ASSERT_NE(action, nullptr);
    action->trigger();
    menu->close();
  }
  // The same stored line from both surfaces, with <C3><A9> still escaped and its line end in
  // place.
  EXPECT_EQ(handed, (std::vector<std::string>{first, first}));
}

}  // namespace
