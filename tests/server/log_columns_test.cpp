// The live view in columns (View > Columns): the fields of each line in the
// table, and the memo's behaviour kept there: following, holding, waiting,
// find, filter; the context menus that narrow the filter. Its widgets are
// driven through their objectNames.
#include <string>
#include <vector>

#include <QAbstractItemModel>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <gtest/gtest.h>

#include "log_view_test_support.h"
#include "server/forms/log_view.h"
#include "server/view/line_table.h"

using namespace server;
using log_view_test::Line;
using log_view_test::Lines;
using log_view_test::Shown;

namespace {

class LogColumnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_.resize(640, 240);
    view_.show();
    view_.ColumnsAction->trigger();
    QCoreApplication::processEvents();
  }
  template <typename T>
  T* Child(const char* name) {
    return log_view_test::ChildOf<T>(view_, name);
  }
  QTableView& Table() { return *Child<QTableView>("Table1"); }
  QAbstractItemModel& Model() { return *Table().model(); }
  QScrollBar& Bar() { return *Table().verticalScrollBar(); }
  int Rows() { return Model().rowCount(); }
  QString Cell(int row, int column) { return Model().index(row, column).data().toString(); }
  // The line numbers ("line N") of the rows, in order.
  std::vector<int> Numbers() {
    std::vector<int> numbers;
    for (int row = 0; row < Rows(); ++row) {
      numbers.push_back(Cell(row, LineTableModel::kMessage).mid(5).toInt());
    }
    return numbers;
  }
  static std::vector<int> Range(int first, int count) {
    std::vector<int> numbers;
    for (int k = first; k < first + count; ++k) numbers.push_back(k);
    return numbers;
  }
  // A right click on the row, as the table's viewport receives it.
  void ContextMenuOn(int row) {
    const QPoint at = Table().visualRect(Model().index(row, LineTableModel::kMessage)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, Table().viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(Table().viewport(), &event);
  }

  LogView view_;
};

TEST_F(LogColumnsTest, TheTableShowsEachFieldInItsColumnAndTheMemoTheRawLinesAgain) {
  const std::string bsd = Line("<30>Dec 15 10:00:00 router1 sshd[812]: <E6><97><A5><E6><9C><AC><E8><AA><9E> ok");
  const std::string ietf = Line("<165>1 2026-12-15T10:00:00.000Z host5 app5 77 ID47 [ex@1 a=\"1\"] msg five");
  const std::string bare = Line("no priority at all");
  view_.AddLines(bsd + ietf + bare, 100);
  ASSERT_TRUE(Table().isVisible());
  EXPECT_FALSE(view_.Memo()->isVisible());
  ASSERT_EQ(Rows(), 3);

  using M = LineTableModel;
  const struct {
    int row, column;
    const char* text;
  } cells[] = {
      {0, M::kTime, "2026-12-15 10:00:00.000"},
      {0, M::kSender, "127.0.0.1"},
      {0, M::kHost, "router1"},
      {0, M::kFacility, "daemon"},
      {0, M::kSeverity, "info"},
      {0, M::kApp, "sshd"},
      {0, M::kPid, "812"},
      {0, M::kMessage, "日本語 ok"},
      {0, M::kSenderTime, "Dec 15 10:00:00"},
      {0, M::kPort, "514"},
      {1, M::kHost, "host5"},
      {1, M::kFacility, "local4"},
      {1, M::kSeverity, "notice"},
      {1, M::kApp, "app5"},
      {1, M::kPid, "77"},
      {1, M::kMsgId, "ID47"},
      {1, M::kStructuredData, "[ex@1 a=\"1\"]"},
      {1, M::kMessage, "msg five"},
      {2, M::kHost, ""},
      {2, M::kSeverity, ""},
      {2, M::kMessage, "no priority at all"},
  };
  for (const auto& c : cells) {
    EXPECT_EQ(Cell(c.row, c.column).toStdString(), c.text) << "row " << c.row << ", column " << c.column;
  }
  // The sender's own time is the receive time's tooltip.
  EXPECT_EQ(Model().index(1, M::kTime).data(Qt::ToolTipRole).toString().toStdString(),
            "Sent at 2026-12-15T10:00:00.000Z");
  EXPECT_EQ(Model().headerData(M::kMessage, Qt::Horizontal).toString().toStdString(), "Message");

  // UTF-8 as text is the memo's switch too.
  view_.Utf8Action->trigger();
  EXPECT_EQ(Cell(0, M::kMessage).toStdString(), "<E6><97><A5><E6><9C><AC><E8><AA><9E> ok");
  view_.Utf8Action->trigger();

  // The last four columns are hidden at first; the header's menu shows one,
  // and never hides the last one shown.
  QHeaderView& header = *Table().horizontalHeader();
  EXPECT_FALSE(header.isSectionHidden(M::kMessage));
  EXPECT_TRUE(header.isSectionHidden(M::kMsgId));
  emit header.customContextMenuRequested(QPoint(5, 5));
  auto* showMsgId = Child<QAction>("ShowColumn10");
  ASSERT_NE(showMsgId, nullptr);
  EXPECT_FALSE(showMsgId->isChecked());
  showMsgId->trigger();
  EXPECT_FALSE(header.isSectionHidden(M::kMsgId));
  EXPECT_TRUE(header.sectionsMovable());

  // Back to the raw lines, with the same lines.
  view_.ColumnsAction->trigger();
  EXPECT_TRUE(view_.Memo()->isVisible());
  EXPECT_FALSE(Table().isVisible());
  EXPECT_EQ(
      view_.Memo()->toPlainText(),
      QString::fromUtf8("2026-12-15 10:00:00.000 127.0.0.1(514) <30>Dec 15 10:00:00 router1 sshd[812]: 日本語 ok\n") +
          Shown(ietf + bare));
  view_.AddLines(Lines(0, 1), 100);
  EXPECT_EQ(view_.Memo()->document()->blockCount(), 5);  // four lines and the empty last block
}

// A batch appends rows and drops the oldest; only a replacement of what is
// shown resets the model.
TEST_F(LogColumnsTest, ABatchAppendsAndDropsRowsWithoutResettingTheTable) {
  int resets = 0, inserted = 0, removed = 0;
  QObject::connect(&Model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(&Model(), &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
  QObject::connect(&Model(), &QAbstractItemModel::rowsRemoved,
                   [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
  view_.AddLines(Lines(0, 3), 5);
  view_.AddLines(Lines(3, 4), 5);
  EXPECT_EQ(Numbers(), Range(2, 5));
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(inserted, 7);
  EXPECT_EQ(removed, 2);
  // A line whose end comes with the next batch is one row once whole.
  const std::string next = Line("<14>line 9");
  view_.AddLines(next.substr(0, 30), 5);
  view_.AddLines(next.substr(30), 5);
  EXPECT_EQ(Numbers(), (std::vector<int>{3, 4, 5, 6, 9}));
  EXPECT_EQ(resets, 0);
  // The display thread's "replace what you show".
  view_.AddLines("\n" + Lines(20, 5), 5);
  EXPECT_EQ(Numbers(), Range(20, 5));
  view_.ClearAction->trigger();
  EXPECT_EQ(Rows(), 0);
}

TEST_F(LogColumnsTest, ScrollingUpOrASelectedRowHoldsTheTableCountsWaitingLinesAndEndResumes) {
  view_.AddLines(Lines(0, 60), 100);
  ASSERT_GT(Bar().maximum(), 0);
  EXPECT_EQ(Bar().value(), Bar().maximum());
  Bar().setValue(0);
  view_.AddLines(Lines(60, 5), 100);
  EXPECT_TRUE(view_.Held());
  EXPECT_EQ(Bar().value(), 0);
  EXPECT_EQ(Numbers(), Range(0, 60));
  EXPECT_EQ(view_.WaitingLines(), 5);
  EXPECT_TRUE(Child<QLabel>("HoldLabel")->isVisible());
  Bar().setValue(Bar().maximum());
  EXPECT_EQ(Numbers(), Range(0, 65));
  EXPECT_EQ(view_.WaitingLines(), 0);
  EXPECT_FALSE(Child<QLabel>("HoldLabel")->isVisible());
  // Following: a new row is shown at the bottom.
  view_.AddLines(Lines(65, 1), 100);
  QCoreApplication::processEvents();
  EXPECT_EQ(Rows(), 66);
  EXPECT_EQ(Bar().value(), Bar().maximum());
  EXPECT_FALSE(view_.Held());

  // Brought forward, the window shows the end again.
  Bar().setValue(0);
  view_.ShowEnd();
  EXPECT_EQ(Bar().value(), Bar().maximum());
  EXPECT_FALSE(view_.Held());

  // The last row selected: the view stays at the end, held by the selection alone.
  Table().selectRow(65);
  view_.AddLines(Lines(66, 2), 100);
  EXPECT_EQ(Rows(), 66);
  EXPECT_EQ(view_.WaitingLines(), 2);
  EXPECT_TRUE(Table().selectionModel()->isRowSelected(65, QModelIndex()));
  emit Child<QShortcut>("TableUnselect")->activated();  // Escape
  EXPECT_FALSE(Table().selectionModel()->hasSelection());
  EXPECT_EQ(Rows(), 68);
  EXPECT_EQ(view_.WaitingLines(), 0);
  // A row further up: End ends the selection and shows the end.
  Table().selectRow(1);
  EXPECT_TRUE(view_.Held());
  view_.ResumeAction->trigger();  // End
  EXPECT_FALSE(Table().selectionModel()->hasSelection());
  EXPECT_EQ(Numbers(), Range(0, 68));
  EXPECT_EQ(view_.WaitingLines(), 0);
  EXPECT_EQ(Bar().value(), Bar().maximum());

  // Pause counts every line given, as in the memo; switching modes keeps the lines.
  view_.PauseAction->trigger();
  view_.AddLines(Lines(68, 4), 100);
  EXPECT_EQ(view_.WaitingLines(), 4);
  EXPECT_TRUE(Child<QLabel>("HoldLabel")->text().startsWith(QStringLiteral("Paused")));
  view_.ResumeAction->trigger();
  EXPECT_EQ(Numbers(), Range(0, 72));
  view_.ColumnsAction->trigger();
  EXPECT_EQ(view_.Memo()->toPlainText(), Shown(Lines(0, 72)));
  view_.ColumnsAction->trigger();
  EXPECT_EQ(Numbers(), Range(0, 72));
  EXPECT_FALSE(view_.Held());
}

TEST_F(LogColumnsTest, AFilterKeepsTheSameRowsAsInTheMemoAndNewOnesThatMatch) {
  const std::string all = Line("<38>sshd: Failed password") + Line("<78>CRON: session") + Line("no priority sshd") +
                          Line("<11>kernel: disk error");
  view_.AddLines(all, 100);
  view_.FilterAction->trigger();
  Child<QLineEdit>("FilterEdit")->setText(QStringLiteral("SSHD"));
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(Cell(1, LineTableModel::kMessage), QStringLiteral("no priority sshd"));
  view_.AddLines(Line("<14>not kept") + Line("<14>sshd again"), 100);
  ASSERT_EQ(Rows(), 3);
  EXPECT_EQ(Cell(2, LineTableModel::kMessage), QStringLiteral("sshd again"));
  Child<QLineEdit>("FilterEdit")->clear();
  auto* severity = Child<QComboBox>("FilterSeverity");
  severity->setCurrentIndex(severity->findText(QStringLiteral("err")));
  ASSERT_EQ(Rows(), 1);
  EXPECT_EQ(Cell(0, LineTableModel::kSeverity), QStringLiteral("err"));
  view_.FilterAction->trigger();
  EXPECT_EQ(Rows(), 6);
}

TEST_F(LogColumnsTest, FindSelectsTheNextMatchingRowBothWaysAndEscapeGoesOnFollowing) {
  view_.AddLines(Lines(0, 40) + Line("<14>alpha one") + Line("<14>beta") + Line("<14>Alpha two"), 100);
  view_.FindAction->trigger();
  Child<QLineEdit>("FindEdit")->setText(QStringLiteral("alpha"));
  EXPECT_EQ(Child<QLabel>("FindCount")->text(), QStringLiteral("2"));
  auto selected = [&] {
    const QModelIndexList rows = Table().selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.front().row() : -1;
  };
  Child<QToolButton>("FindNext")->click();
  EXPECT_EQ(selected(), 40);
  Child<QToolButton>("FindNext")->click();
  EXPECT_EQ(selected(), 42);
  Child<QToolButton>("FindNext")->click();  // wraps
  EXPECT_EQ(selected(), 40);
  Child<QToolButton>("FindPrevious")->click();  // wraps back
  EXPECT_EQ(selected(), 42);
  Child<QCheckBox>("FindCase")->setChecked(true);
  EXPECT_EQ(Child<QLabel>("FindCount")->text(), QStringLiteral("1"));
  Child<QToolButton>("FindPrevious")->click();
  EXPECT_EQ(selected(), 40);

  // The match being read holds the view.
  view_.AddLines(Lines(40, 3), 100);
  EXPECT_EQ(view_.WaitingLines(), 3);
  emit Child<QShortcut>("FindClose")->activated();
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(Child<QWidget>("FindBar")->isVisible());
  EXPECT_FALSE(view_.Held());
  EXPECT_EQ(view_.WaitingLines(), 0);
  EXPECT_EQ(Rows(), 46);
}

TEST_F(LogColumnsTest, AContextMenuOnARowOrALineAppendsItsFieldToTheFilter) {
  view_.AddLines(Line("<30>Dec 15 10:00:00 router1 sshd[812]: accepted") + Line("no fields but the sender"), 100);
  ContextMenuOn(0);
  auto* hideHost = Child<QAction>("HideHost1");
  ASSERT_NE(hideHost, nullptr);
  for (const char* name : {"OnlyHost1", "OnlyApp1", "OnlySender1", "HideApp1", "HideSender1"}) {
    EXPECT_NE(Child<QAction>(name), nullptr) << name;
  }
  // The menu copies the selected rows as the memo's lines.
  Table().selectAll();
  Child<QAction>("CopyRows1")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            Shown(Line("<30>Dec 15 10:00:00 router1 sshd[812]: accepted") + Line("no fields but the sender")));
  hideHost->trigger();
  EXPECT_TRUE(Child<QWidget>("FilterBar")->isVisible());
  EXPECT_EQ(Child<QLineEdit>("FilterEdit")->text(), QStringLiteral("-host:router1"));

  // A line without host or app offers its sender alone; a term goes after
  // what the filter holds.
  view_.FilterAction->trigger();  // closed: the filter ends
  view_.FilterAction->trigger();
  Child<QLineEdit>("FilterEdit")->setText(QStringLiteral("fields"));
  ASSERT_EQ(Rows(), 1);
  ContextMenuOn(0);
  EXPECT_EQ(view_.findChild<QAction*>(QStringLiteral("OnlyHost1")), nullptr);
  EXPECT_EQ(view_.findChild<QAction*>(QStringLiteral("HideApp1")), nullptr);
  Child<QAction>("OnlySender1")->trigger();
  EXPECT_EQ(Child<QLineEdit>("FilterEdit")->text(), QStringLiteral("fields from:127.0.0.1"));

  // The memo's lines have the same menu, after the memo's own entries.
  view_.FilterAction->trigger();
  view_.ColumnsAction->trigger();
  QPlainTextEdit& memo = *view_.Memo();
  const QPoint at = memo.cursorRect(QTextCursor(memo.document()->findBlockByNumber(0))).center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, memo.viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(memo.viewport(), &event);
  auto* menu = Child<QMenu>("LineMenu1");
  ASSERT_NE(menu, nullptr);
  EXPECT_GT(menu->actions().indexOf(Child<QAction>("OnlyApp1")), 0);
  Child<QAction>("OnlyApp1")->trigger();
  EXPECT_EQ(Child<QLineEdit>("FilterEdit")->text(), QStringLiteral("app:sshd"));
}

// "Hide this host" and "Only this sender" filter at once: the terms they
// write are the filter's own.
TEST_F(LogColumnsTest, HideThisHostHidesItsRowsAndOnlyThisSenderKeepsItsOwn) {
  std::string lines;
  for (int k = 0; k < 3; ++k) {
    lines += Line("<30>Dec 15 10:00:00 router1 sshd[812]: accepted " + std::to_string(k));
    lines += Line("<30>Dec 15 10:00:00 noisy link[1]: link up " + std::to_string(k));
  }
  lines += "2026-12-15 10:00:00.000 10.0.0.7(514) <11>Dec 15 10:00:00 nas smbd[88]: disk error\r\n";
  view_.AddLines(lines, 100);
  ASSERT_EQ(Rows(), 7);
  ContextMenuOn(1);
  Child<QAction>("HideHost1")->trigger();
  EXPECT_EQ(Child<QLineEdit>("FilterEdit")->text(), QStringLiteral("-host:noisy"));
  ASSERT_EQ(Rows(), 4);
  for (int row = 0; row < Rows(); ++row) EXPECT_NE(Cell(row, LineTableModel::kHost), QStringLiteral("noisy")) << row;
  // The view holds none of them back: the hidden rows are not waiting.
  EXPECT_EQ(view_.WaitingLines(), 0);

  ContextMenuOn(3);
  Child<QAction>("OnlySender1")->trigger();
  EXPECT_EQ(Child<QLineEdit>("FilterEdit")->text(), QStringLiteral("-host:noisy from:10.0.0.7"));
  ASSERT_EQ(Rows(), 1);
  EXPECT_EQ(Cell(0, LineTableModel::kHost), QStringLiteral("nas"));
}

// A found text is marked in the cells that hold it, as the memo marks its
// matches, and the marks go with the find bar.
TEST_F(LogColumnsTest, FindMarksTheCellsThatHoldTheTextUntilTheBarCloses) {
  view_.AddLines(Line("<14>Dec 15 10:00:00 router1 app[1]: plain") + Line("<14>Dec 15 10:00:00 router2 app[1]: needle"),
                 100);
  // The mark's colour over the base, somewhere in the cell (scrolled to, so
  // that it is drawn).
  auto marked = [&](int row, int column) {
    Table().scrollTo(Model().index(row, column));
    const QRect cell = Table().visualRect(Model().index(row, column));
    const QImage picture = Table().viewport()->grab(cell).toImage();
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        const QColor c = picture.pixelColor(x, y);
        if (c.red() > 230 && c.green() > 190 && c.green() < 245 && c.blue() < 160) return true;
      }
    }
    return false;
  };
  view_.FindAction->trigger();
  Child<QLineEdit>("FindEdit")->setText(QStringLiteral("needle"));
  EXPECT_TRUE(marked(1, LineTableModel::kMessage));
  EXPECT_FALSE(marked(1, LineTableModel::kHost));
  EXPECT_FALSE(marked(0, LineTableModel::kMessage));
  emit Child<QShortcut>("FindClose")->activated();
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(marked(1, LineTableModel::kMessage));
}

}  // namespace
