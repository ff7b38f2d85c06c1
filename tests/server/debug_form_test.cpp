// The debug window: its line limit, its whole lines, and the close that only
// a session end may make.
#include "server/forms/debug_form.h"

#include <string>

#include <QFontDatabase>
#include <QFontInfo>
#include <QTextEdit>
#include <gtest/gtest.h>

#include "log_fixture.h"
#include "server/forms/server_fonts.h"

using namespace server;

namespace {

// The trace is given an empty file name and sends its lines to the form alone. The forms ask
// sessionEnding_ through a callback, so a test can change the answer after the form is built.
class DebugFormTest : public ::testing::Test {
 protected:
  // The trace in mode 1, with `form` as its window.
  void Attach(TDebugForm& form) {
    trace_.SetMode(1);
    // The trace keeps a reference to the form, which is local to each test and dies before the
    // fixture's trace. Nothing may be traced after that point.
    trace_.SetWindow([&form](std::string_view line) { form.AddTraceLine(line); });
  }

  // The clock has to be declared before the trace, whose initializer uses it. Its fixed time is
  // the one spelled out in Stamped, so the two must change together.
  FakeClock clock_{At(2026, 12, 15, 9, 8, 7, 65)};
  DebugTrace trace_{"", clock_.AsClock()};
  bool sessionEnding_ = false;
};

QString Stamped(const std::string& message) {
  return QStringLiteral("2026-12-15 09:08:07.065 ") + QString::fromStdString(message);
}

TEST_F(DebugFormTest, KeepsTheNewestLinesEachBehindItsTimeStamp) {
  TDebugForm form(100, [this] { return sessionEnding_; });
  Attach(form);
  // With a limit of 100, messages 0 to 49 are dropped and 50 to 149 stay. The CR LF of each shows
  // as one line break in the plain text.
  for (int i = 0; i < 150; ++i) trace_.DebugLog("WMFIFOMessage " + std::to_string(i) + "\r\n");
  const QStringList lines = form.RichEdit1()->toPlainText().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 101);  // and the empty one after the last break
  EXPECT_EQ(lines.front(), Stamped("WMFIFOMessage 50"));
  EXPECT_EQ(lines[99], Stamped("WMFIFOMessage 149"));
  EXPECT_EQ(lines.back(), QString());
}

class DebugFormLimitTest : public DebugFormTest, public ::testing::WithParamInterface<int> {};

// A limit below 1 works like 1: it neither empties the window nor lifts the limit.
TEST_P(DebugFormLimitTest, SmallZeroOrNegativeLimitKeepsOnlyTheNewestMessage) {
  TDebugForm form(GetParam(), [this] { return sessionEnding_; });
  Attach(form);
  for (const char* message : {"one\r\n", "two\r\n", "three\r\n"}) trace_.DebugLog(message);
  EXPECT_EQ(form.RichEdit1()->toPlainText(), Stamped("three\n"));
}

INSTANTIATE_TEST_SUITE_P(Limits, DebugFormLimitTest, ::testing::Values(1, 0, -4));

TEST_F(DebugFormTest, ShowsALongMessageWhole) {
  TDebugForm form(100, [this] { return sessionEnding_; });
  Attach(form);
  // Longer than the 1024 bytes at which the trace cuts a file line, so a cut applied to the window
  // too would show.
  const std::string message(1100, 'm');
  trace_.DebugLog(message + "\r\n");
  EXPECT_EQ(form.RichEdit1()->toPlainText(), Stamped(message + "\n"));
}

TEST_F(DebugFormTest, CloseIsRefusedUntilTheSessionEnds) {
  TDebugForm form(100, [this] { return sessionEnding_; });
  EXPECT_EQ(form.windowTitle(), QStringLiteral("DebugInfo"));
  EXPECT_EQ(form.RichEdit1()->objectName(), QStringLiteral("RichEdit1"));
  EXPECT_FALSE(form.RichEdit1()->isReadOnly());
  form.show();
  EXPECT_FALSE(form.close());
  EXPECT_TRUE(form.isVisible());
  // The same form now closes, so the callback is asked at each close and not just once at
  // construction.
  sessionEnding_ = true;
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(form.isVisible());
}

TEST(ServerFonts, AskForTheDesignedFamilyFirstAndGetTheIpaStandIn) {
  // families() returns the names asked for, whatever is installed; QFontInfo below tells which
  // font was really matched, so that part needs the IPA fonts on the machine.
  EXPECT_EQ(FormFont().families(), (QStringList{QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"),
                                                QStringLiteral("IPAGothic")}));
  EXPECT_EQ(FixedFont().families(), (QStringList{QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic")}));
  EXPECT_EQ(FormFont().pixelSize(), 12);
  // Where the designed family is not installed, the stand-in is what is drawn.
  if (!QFontDatabase::families().contains(QStringLiteral("ＭＳ Ｐゴシック"))) {
    EXPECT_EQ(QFontInfo(FormFont()).family(), QStringLiteral("IPAPGothic"));
    EXPECT_EQ(QFontInfo(FixedFont()).family(), QStringLiteral("IPAGothic"));
  }
  // The form sets this font itself: the test does nothing but construct it.
  TDebugForm form(100, [] { return false; });
  EXPECT_EQ(form.font().families(), FormFont().families());
}

}  // namespace
