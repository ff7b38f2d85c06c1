// The live view as a reader uses it: following, holding while scrolled up,
// selected or paused, find, filter, severity colours and UTF-8 as text. Its
// widgets are driven through their objectNames.
#include "server/forms/log_view.h"

#include <string>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGlyphRun>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QToolButton>
#include <QToolTip>
#include <gtest/gtest.h>

#include "log_view_test_support.h"
#include "server/forms/server_fonts.h"

using namespace server;
using log_view_test::Line;
using log_view_test::Lines;
using log_view_test::Shown;

namespace {

// Gives each test a fresh view that is really shown, since visibility, scroll ranges and painting
// are all checked. Lines go in through AddLines, and the results are read from the memo and from
// child widgets.
class LogViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Small on purpose: 60 lines must overflow the memo so that it has a scroll range.
    view_.resize(480, 200);
    view_.show();
  }
  template <typename T>
  T* Child(const char* name) {
    // A name that is not found records a test failure and yields null, it does not stop the test.
    return log_view_test::ChildOf<T>(view_, name);
  }
  QPlainTextEdit& Memo() { return *view_.Memo(); }
  QScrollBar& Bar() { return *Memo().verticalScrollBar(); }

  LogView view_;
};

TEST_F(LogViewTest, ShowsTheNewestLinesAsThePlainMemoDidAndABatchThatFillsItReplacesThem) {
  view_.AddLines(Lines(0, 3), 5);
  view_.AddLines(Lines(3, 4), 5);
  EXPECT_EQ(Memo().toPlainText(), Shown(Lines(2, 5)));
  EXPECT_TRUE(Memo().textCursor().atEnd());
  // The display thread's "replace what you show": a lone LF, then the newest lines.
  view_.AddLines("\n" + Lines(20, 5), 5);
  // The lone LF at the front of the batch is a signal and does not show up as an empty line.
  EXPECT_EQ(Memo().toPlainText(), Shown(Lines(20, 5)));
  // A line whose end comes with the next batch is shown once whole.
  const std::string next = Line("<14>split");
  view_.AddLines(next.substr(0, 30), 5);
  view_.AddLines(next.substr(30), 5);
  EXPECT_EQ(Memo().toPlainText(), Shown(Lines(21, 4) + next));
  EXPECT_EQ(Memo().verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

// The part of a widget each paint event draws.
class PaintWatch : public QObject {
 public:
  QRect last;
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      // In the viewport's coordinates. A later paint overwrites it, so a test has to look after
      // each batch.
      last = static_cast<QPaintEvent*>(event)->region().boundingRect();
      ++paints;
    }
    // The base filter returns false, so the event goes on and the viewport still paints itself.
    return QObject::eventFilter(watched, event);
  }
};

TEST_F(LogViewTest, AFollowingMemoDrawsOnlyTheLinesThatComeInAndLooksAsIfDrawnWhole) {
  // Other colours, bold, and the backslash's own font, so that the moved lines must keep their looks.
  const std::string kinds[] = {"<11>kernel: disk error", "<12>path C:\\temp\\x", "<14>info", "<15>debug"};
  // A line's kind depends only on its running number, so the same call can later rebuild the text
  // expected after many batches.
  const auto mixed = [&](int first, int count) {
    std::string text;
    for (int k = first; k < first + count; ++k) text += Line(kinds[k % 4] + " " + std::to_string(k));
    return text;
  };
  QWidget& viewport = *Memo().viewport();
  // Then again with the find bar's marks on lines that move.
  for (const char* find : {"", "error"}) {
    SCOPED_TRACE(find);
    // The first round has an empty search and leaves the find bar closed. The second opens it and
    // marks the "error" lines.
    if (*find != 0) {
      view_.FindAction->trigger();
      Child<QLineEdit>("FindEdit")->setText(QString::fromLatin1(find));
    }
    view_.Clear();
    // Fills the view to its limit of 40, so every later batch removes as many lines at the top as
    // it adds at the bottom, and the remaining text moves up.
    view_.AddLines(mixed(0, 40), 40);
    // Gets the first full paint out of the way before the watch is installed.
    QCoreApplication::processEvents();
    PaintWatch watch;
    // The watch dies at the end of the round, and Qt drops a destroyed filter by itself, so the
    // next round installs its own.
    viewport.installEventFilter(&watch);
    int next = 40;
    for (const int count : {1, 2, 1, 3, 1, 1, 2}) {
      view_.AddLines(mixed(next, count), 40);
      next += count;
      QCoreApplication::processEvents();
      EXPECT_EQ(Bar().value(), Bar().maximum());
      // Only the new lines' strip at the bottom is drawn.
      EXPECT_GT(watch.paints, 0);
      // A full repaint would have the viewport's height and start at 0, so these two checks tell a
      // strip from a whole redraw.
      EXPECT_LT(watch.last.height(), viewport.height() / 2) << count;
      EXPECT_GT(watch.last.top(), 0) << count;
      // Without the reset, a batch that painted nothing would pass on the rectangle of the batch
      // before.
      watch.paints = 0;
    }
    EXPECT_EQ(Memo().toPlainText(), Shown(mixed(next - 40, 40)));
    // The text ends in LF, which leaves one empty block after the 40 lines.
    EXPECT_EQ(Memo().document()->blockCount(), 41);
    QScreen& screen = *view_.screen();
    // Takes the pixels as they stand on the screen. Grabbing the widget would draw it anew and
    // hide a wrong move.
    const QImage moved = screen.grabWindow(view_.winId()).toImage();
    // Unlike update(), repaint() draws at once, so the watch has the full rectangle on the next
    // line.
    viewport.repaint();
    EXPECT_EQ(watch.last, viewport.rect());
    // The pixels moved up and the strip drawn are what drawing it whole gives.
    EXPECT_EQ(screen.grabWindow(view_.winId()).toImage(), moved);
  }
}

TEST_F(LogViewTest, ScrollingUpHoldsTheViewAndCountsWaitingLinesUntilTheEndIsReachedAgain) {
  view_.AddLines(Lines(0, 60), 100);
  ASSERT_GT(Bar().maximum(), 0);
  EXPECT_EQ(Bar().value(), Bar().maximum());
  // Moving the bar's value has the same effect as the reader scrolling: away from the end, the
  // view holds.
  Bar().setValue(0);
  view_.AddLines(Lines(60, 5), 100);
  EXPECT_EQ(Bar().value(), 0);
  EXPECT_EQ(Memo().toPlainText(), Shown(Lines(0, 60)));
  EXPECT_EQ(view_.WaitingLines(), 5);
  EXPECT_TRUE(Child<QLabel>("HoldLabel")->isVisible());

  // Reaching the end releases the waiting lines within this call, without any event processing.
  Bar().setValue(Bar().maximum());
  EXPECT_EQ(Memo().toPlainText(), Shown(Lines(0, 65)));
  EXPECT_EQ(view_.WaitingLines(), 0);
  EXPECT_FALSE(Child<QLabel>("HoldLabel")->isVisible());
  // One more line shows that the view follows again and did not merely empty its queue once.
  view_.AddLines(Lines(65, 1), 100);
  EXPECT_EQ(Memo().toPlainText(), Shown(Lines(0, 66)));
  EXPECT_EQ(Bar().value(), Bar().maximum());
}

TEST_F(LogViewTest, ASelectionHoldsTheViewAndIsKeptUntilItEnds) {
  view_.AddLines(Lines(0, 3), 100);
  // textCursor() returns a copy, so nothing changes in the memo until setTextCursor hands it back.
  QTextCursor select = Memo().textCursor();
  select.movePosition(QTextCursor::Start);
  select.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
  Memo().setTextCursor(select);
  const QString selected = Memo().textCursor().selectedText();
  view_.AddLines(Lines(3, 2), 100);
  EXPECT_EQ(Memo().textCursor().selectedText(), selected);
  EXPECT_EQ(Memo().toPlainText(), Shown(Lines(0, 3)));
  EXPECT_EQ(view_.WaitingLines(), 2);

  QTextCursor none = Memo().textCursor();
  // The caret stays at the end of the first line, not of the text. Ending the selection is enough
  // to release the hold.
  none.clearSelection();
  Memo().setTextCursor(none);
  EXPECT_EQ(Memo().toPlainText(), Shown(Lines(0, 5)));
  EXPECT_EQ(view_.WaitingLines(), 0);
}

TEST_F(LogViewTest, PauseHoldsAndCountsEveryLineGivenAndResumeShowsTheNewest) {
  view_.AddLines(Lines(0, 3), 10);
  view_.PauseAction->trigger();
  view_.AddLines(Lines(3, 4), 10);
  EXPECT_EQ(view_.WaitingLines(), 4);
  EXPECT_EQ(Memo().toPlainText(), Shown(Lines(0, 3)));
  // Reaching the end does not end a pause.
  Bar().setValue(Bar().maximum());
  view_.AddLines(Lines(7, 30), 10);
  // 4 and 30 lines were given during the pause. All of them count, though the limit lets only the
  // newest ten be shown afterwards.
  EXPECT_EQ(view_.WaitingLines(), 34);
  EXPECT_EQ(Memo().toPlainText(), Shown(Lines(0, 3)));

  view_.ResumeAction->trigger();
  EXPECT_FALSE(view_.PauseAction->isChecked());
  EXPECT_EQ(Memo().toPlainText(), Shown(Lines(27, 10)));
  EXPECT_EQ(view_.WaitingLines(), 0);

  view_.ClearAction->trigger();
  EXPECT_EQ(Memo().toPlainText(), QString());
  view_.AddLines(Lines(40, 1), 10);
  EXPECT_EQ(Memo().toPlainText(), Shown(Lines(40, 1)));
}

// A flood passes most lines over before they reach the view: the count of
// lines received says how many arrived while it was held.
TEST_F(LogViewTest, AHeldViewCountsEveryLineReceivedMeanwhileNotOnlyThoseItKeeps) {
  view_.AddLines(Lines(0, 60), 100);
  // NoteReceived takes the running total, not an increase. The pause starts at 60, so the later
  // total of 500060 means 500000 lines came in meanwhile.
  view_.NoteReceived(60);
  view_.PauseAction->trigger();
  view_.NoteReceived(500'060);
  // The newest 100 of those lines, numbers 499960 to 500059, with the leading LF that replaces
  // what was shown.
  view_.AddLines("\n" + Lines(499'960, 100), 100);
  EXPECT_EQ(view_.WaitingLines(), 500'000);
  EXPECT_NE(Child<QLabel>("HoldLabel")->text().indexOf(QStringLiteral(" 500000 new ")), -1)
      << Child<QLabel>("HoldLabel")->text().toStdString();
  view_.ResumeAction->trigger();
  EXPECT_EQ(view_.WaitingLines(), 0);
  EXPECT_EQ(Memo().toPlainText(), Shown(Lines(499'960, 100)));

  // With a filter the view counts the lines it was given that the filter keeps.
  view_.FilterAction->trigger();
  Child<QLineEdit>("FilterEdit")->setText(QStringLiteral("line 59999"));
  view_.PauseAction->trigger();
  view_.NoteReceived(600'060);
  view_.AddLines("\n" + Lines(599'960, 100), 100);
  EXPECT_EQ(view_.WaitingLines(), 10);
}

TEST_F(LogViewTest, FindMarksEveryMatchAndMovesBetweenThemBothWays) {
  view_.AddLines(Line("<14>alpha one") + Line("<14>beta") + Line("<14>Alpha two") + Line("<14>ALPHA three"), 100);
  view_.FindAction->trigger();
  EXPECT_TRUE(Child<QWidget>("FindBar")->isVisible());
  Child<QLineEdit>("FindEdit")->setText(QStringLiteral("alpha"));
  // The search ignores case by default, so "alpha", "Alpha" and "ALPHA" all count.
  EXPECT_EQ(Memo().extraSelections().size(), 3);
  EXPECT_EQ(Child<QLabel>("FindCount")->text(), QStringLiteral("3"));

  auto line = [&] { return Memo().textCursor().block().blockNumber(); };
  Memo().moveCursor(QTextCursor::Start);
  Child<QToolButton>("FindNext")->click();
  EXPECT_EQ(line(), 0);
  Child<QToolButton>("FindNext")->click();
  EXPECT_EQ(line(), 2);
  Child<QToolButton>("FindNext")->click();
  EXPECT_EQ(line(), 3);
  Child<QToolButton>("FindNext")->click();  // wraps
  EXPECT_EQ(line(), 0);
  Child<QToolButton>("FindPrevious")->click();  // wraps back
  EXPECT_EQ(line(), 3);
  // A match being read holds the view.
  view_.AddLines(Line("<14>alpha four"), 100);
  EXPECT_EQ(view_.WaitingLines(), 1);

  // With case respected only "alpha one" matches. "alpha four" would too, but it is still waiting
  // and not in the memo.
  Child<QCheckBox>("FindCase")->setChecked(true);
  EXPECT_EQ(Memo().extraSelections().size(), 1);
}

TEST_F(LogViewTest, TheFindBarDoesNotHoldAFollowingViewAndEscapeEndsReadingItsMatch) {
  view_.AddLines(Lines(0, 60), 100);
  ASSERT_GT(Bar().maximum(), 0);
  view_.FindAction->trigger();
  QCoreApplication::sendPostedEvents();  // the bar's layout shortens the memo
  // The shorter memo has a longer scroll range, which must not be taken for the reader having
  // scrolled up.
  view_.AddLines(Lines(60, 5), 100);
  EXPECT_FALSE(view_.Held());
  EXPECT_EQ(view_.WaitingLines(), 0);
  EXPECT_EQ(Memo().toPlainText(), Shown(Lines(0, 65)));

  Child<QLineEdit>("FindEdit")->setText(QStringLiteral("line 7"));
  Child<QToolButton>("FindNext")->click();
  view_.AddLines(Lines(65, 5), 100);
  EXPECT_EQ(view_.WaitingLines(), 5);
  auto* close = Child<QShortcut>("FindClose");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->key(), QKeySequence(Qt::Key_Escape));
  // The key is checked above and the signal is sent by hand, so the test needs no keyboard focus.
  emit close->activated();
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(view_.Held());
  EXPECT_EQ(view_.WaitingLines(), 0);
  EXPECT_EQ(Memo().toPlainText(), Shown(Lines(0, 70)));
}

TEST_F(LogViewTest, FilterByTextRegexAndSeverityShowsKeptAndNewMatchingLinesThenAllAgain) {
  const std::string all = Line("<38>sshd: Failed password") + Line("<78>CRON: session") + Line("no priority sshd") +
                          Line("<11>kernel: disk error");
  view_.AddLines(all, 100);
  view_.FilterAction->trigger();
  auto* edit = Child<QLineEdit>("FilterEdit");
  auto* regex = Child<QCheckBox>("FilterRegex");
  auto* severity = Child<QComboBox>("FilterSeverity");

  edit->setText(QStringLiteral("SSHD"));
  EXPECT_EQ(Memo().toPlainText(), Shown(Line("<38>sshd: Failed password") + Line("no priority sshd")));
  // The line that does not match is hidden, not lost: it appears again as soon as the filter stops
  // applying.
  view_.AddLines(Line("<14>not kept") + Line("<14>sshd again"), 100);
  EXPECT_EQ(Memo().toPlainText(),
            Shown(Line("<38>sshd: Failed password") + Line("no priority sshd") + Line("<14>sshd again")));

  regex->setChecked(true);
  // Anchored at the line's start with the sender's port in it, so the expression sees the whole
  // stored line and not just the message.
  edit->setText(QStringLiteral("^.*\\(514\\) <(38|78)>"));
  EXPECT_EQ(Memo().toPlainText(), Shown(Line("<38>sshd: Failed password") + Line("<78>CRON: session")));
  // An expression that does not compile filters nothing: the error shows, and so do all six lines.
  edit->setText(QStringLiteral("(unclosed"));
  EXPECT_TRUE(Child<QLabel>("FilterError")->isVisible());
  EXPECT_EQ(Memo().toPlainText(), Shown(all + Line("<14>not kept") + Line("<14>sshd again")));

  edit->clear();
  EXPECT_FALSE(Child<QLabel>("FilterError")->isVisible());
  // Of the priorities present, only 11 (1*8+3) reaches err. 38, 78 and 14 are info, and the line
  // without priority is left out.
  severity->setCurrentIndex(severity->findText(QStringLiteral("err")));
  EXPECT_EQ(Memo().toPlainText(), Shown(Line("<11>kernel: disk error")));

  // The severity box still says err here, but it has no effect once the bar is closed.
  view_.FilterAction->trigger();  // closing the bar ends the filter
  EXPECT_FALSE(Child<QWidget>("FilterBar")->isVisible());
  EXPECT_EQ(Memo().toPlainText(), Shown(all + Line("<14>not kept") + Line("<14>sshd again")));
}

TEST_F(LogViewTest, TooltipNamesTheFacilityAndSeverityOfTheLineUnderTheMouse) {
  view_.AddLines(Line("<134>router: link up") + Line("no priority"), 100);
  auto tipAt = [&](int blockNumber) {
    QTextCursor at(Memo().document()->findBlockByNumber(blockNumber));
    // cursorRect is in the viewport's coordinates, which is also why the help event goes to the
    // viewport and not to the memo.
    const QPoint pos = Memo().cursorRect(at).center();
    QHelpEvent help(QEvent::ToolTip, pos, Memo().viewport()->mapToGlobal(pos));
    QCoreApplication::sendEvent(Memo().viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  // The line without a tip comes first: the tooltip is one per application, and a tip left over
  // from the other line would be read as this one's.
  EXPECT_EQ(tipAt(1), QString());
  EXPECT_EQ(tipAt(0), QStringLiteral("local0.info  (facility 16, severity 6)"));
}

enum class Tone { Plain, Red, Amber, Grey };

// Sorts a line's first colour range into a tone by comparing channels, so exact shades may change.
// (200,120,20) is amber, since red is not twice green but green is over twice blue. (200,60,10)
// would fit both tests, and red wins because it is asked first.
Tone ToneOf(const QTextBlock& block) {
  const QList<QTextLayout::FormatRange> formats = block.layout()->formats();
  if (formats.isEmpty()) return Tone::Plain;
  const QColor c = formats.front().format.foreground().color();
  if (c.red() > 2 * c.green() && c.red() > 2 * c.blue()) return Tone::Red;
  if (c.red() > c.green() && c.green() > 2 * c.blue()) return Tone::Amber;
  if (c.red() == c.green() && c.green() == c.blue()) return Tone::Grey;
  return Tone::Plain;
}

TEST_F(LogViewTest, ColoursLinesBySeverityOnLightAndDarkBases) {
  // Covers the edges: severities 0 to 3 are red, 4 is amber, 5 and 6 plain, 7 grey. 191 (23*8+7)
  // is the highest valid priority. Empty, too large, unclosed and absent ones stay plain.
  const std::pair<const char*, Tone> cases[] = {
      {"<0>emerg", Tone::Red},      {"<9>alert", Tone::Red},     {"<2>crit", Tone::Red},     {"<11>err", Tone::Red},
      {"<12>warning", Tone::Amber}, {"<13>notice", Tone::Plain}, {"<134>info", Tone::Plain}, {"<191>debug", Tone::Grey},
      {"<>empty", Tone::Plain},     {"<999>big", Tone::Plain},   {"<13 open", Tone::Plain},  {"none", Tone::Plain},
  };
  for (const bool dark : {false, true}) {
    QPalette palette = Memo().palette();
    palette.setColor(QPalette::Base, dark ? Qt::black : Qt::white);
    palette.setColor(QPalette::Text, dark ? Qt::white : Qt::black);
    Memo().setPalette(palette);
    // The palette is set and the old lines are cleared before new ones go in, so each round judges
    // only lines added on its own base.
    view_.ClearAction->trigger();
    std::string lines;
    for (const auto& [payload, tone] : cases) lines += Line(payload);
    view_.AddLines(lines, 100);
    int k = 0;
    for (const auto& [payload, tone] : cases) {
      const QTextBlock block = Memo().document()->findBlockByNumber(k++);
      EXPECT_EQ(ToneOf(block), tone) << payload << (dark ? " on dark" : " on light");
      // A plain line may have no format range at all, and front() needs one.
      if (tone != Tone::Plain) {
        const QColor fg = block.layout()->formats().front().format.foreground().color();
        // Readable: far enough from the base in lightness.
        EXPECT_GT(std::abs(fg.lightness() - (dark ? 0 : 255)), 90) << payload;
      }
    }
  }
}

// The memo's own font draws the byte 0x5C as a yen sign; the glyph drawn
// for it must come from a font whose 0x5C is a backslash, while the text
// stays the byte.
TEST_F(LogViewTest, ABackslashIsDrawnAsABackslashAndStaysOneInTheText) {
  const std::string path = "<11>open C:\\path\\to";
  view_.AddLines(Line(path), 100);
  EXPECT_EQ(Memo().toPlainText(), Shown(Line(path)));
  const QTextBlock block = Memo().document()->firstBlock();
  const int at = static_cast<int>(block.text().indexOf(QLatin1Char('\\')));
  // The index is used to pick one glyph below, so a missing backslash has to stop the test here.
  ASSERT_GE(at, 0);
  const QList<QGlyphRun> runs = block.layout()->glyphRuns(at, 1);
  ASSERT_FALSE(runs.isEmpty());
  // Asks for the font the glyph was really drawn with, which font fallback can make different from
  // the one requested.
  const QString drawnWith = runs.front().rawFont().familyName();
  EXPECT_EQ(drawnWith, QRawFont::fromFont(BackslashFont()).familyName());
  EXPECT_FALSE(drawnWith.contains(QStringLiteral("IPA"))) << drawnWith.toStdString();
  // The rest of the line keeps the memo's font.
  const QList<QGlyphRun> head = block.layout()->glyphRuns(0, 4);
  ASSERT_FALSE(head.isEmpty());
  EXPECT_EQ(head.front().rawFont().familyName(), QRawFont::fromFont(FixedFont()).familyName());
  // Copying the line gives the byte back.
  Memo().selectAll();
  EXPECT_TRUE(Memo().textCursor().selectedText().contains(QStringLiteral("C:\\path\\to")));
  Memo().moveCursor(QTextCursor::End);
}

TEST_F(LogViewTest, ShowsUtf8AsTextWhileInvalidBytesStayEscapedAndTheToggleShowsTheEscapes) {
  const std::string japanese = Line("<14><E6><97><A5><E6><9C><AC><E8><AA><9E> Jos<C3><A9>");
  // None of these decode: C0 AF is an overlong form, E6 97 lacks its third byte, and FF never
  // occurs in UTF-8.
  const std::string invalid = Line("<14>bad <C0><AF> <E6><97> <FF>");
  view_.AddLines(japanese + invalid, 100);
  EXPECT_EQ(Memo().toPlainText(),
            QString::fromUtf8("2026-12-15 10:00:00.000 127.0.0.1(514) <14>日本語 José\n") + Shown(invalid));
  ASSERT_TRUE(view_.Utf8Action->isChecked());
  // Lines already shown change as well, with no new batch needed.
  view_.Utf8Action->trigger();
  EXPECT_EQ(Memo().toPlainText(), Shown(japanese + invalid));
}

}  // namespace
