// The live view's filter bar with field terms and exclusions, driven through
// its objectNames on a view fed lines from several hosts.
#include <filesystem>
#include <string>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

#include "log_view_test_support.h"
#include "server/forms/log_view.h"

using namespace server;
using log_view_test::Shown;

namespace {

// Builds one stored line with a fixed time stamp, so that tests vary only the sender and the
// payload. The sender is what from: terms match, while the host name inside the payload is what
// host: terms match.
std::string Line(const char* sender, const char* payload) {
  return std::string("2024-03-05 14:07:09.042 ") + sender + "(514) " + payload + "\r\n";
}

// The number in angle brackets is facility times 8 plus severity: 134 is 16*8+6 (info), 132 is
// 16*8+4 (warning), 11 is 1*8+3 (err) and 15 is 1*8+7 (debug).
const std::string kRouterUp = Line("192.0.2.1", "<134>Mar  5 14:07:09 router1 kernel: eth0: link up");
const std::string kRouterAuth = Line("192.0.2.1", "<38>Mar  5 14:07:10 router1 sshd[311]: Accepted key for admin");
const std::string kNoisy1 = Line("192.0.2.50", "<15>Mar  5 14:07:10 noisy poller[9]: tick 1");
const std::string kSwitchUp = Line("192.0.2.2", "<134>Mar  5 14:07:11 switch2 kernel: port 7: link up");
const std::string kSwitchWarn = Line("192.0.2.2", "<132>Mar  5 14:07:11 switch2 stp: topology change on port 7");
const std::string kNoisy2 = Line("192.0.2.50", "<15>Mar  5 14:07:12 noisy poller[9]: tick 2");
const std::string kNas = Line("10.0.0.7", "<11>Mar  5 14:07:12 nas smbd[88]: disk error on /dev/sdb");
// Has no priority and no host: -host:noisy keeps it, but a severity choice drops it.
const std::string kBare = Line("127.0.0.1", "no priority here, link up");

class LogViewFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_.resize(900, 400);
    view_.show();
    // All lines are in the view before the bar opens, and the limit of 100 is high enough that
    // none is trimmed. Expected texts list the kept lines in this order.
    view_.AddLines(kRouterUp + kRouterAuth + kNoisy1 + kSwitchUp + kSwitchWarn + kNoisy2 + kNas + kBare, 100);
    // Opens the bar. The error label can be visible only while the bar that holds it is, and a
    // second trigger closes the bar again.
    view_.FilterAction->trigger();
  }
  template <typename T>
  T* Child(const char* name) {
    return log_view_test::ChildOf<T>(view_, name);
  }
  QString Memo() { return view_.Memo()->toPlainText(); }

  LogView view_;
};

TEST_F(LogViewFilterTest, AFieldTermKeepsOneHostsLinesAndExclusionsHideWhatTheirTermsKeep) {
  auto* edit = Child<QLineEdit>("FilterEdit");
  auto* error = Child<QLabel>("FilterError");
  EXPECT_FALSE(edit->toolTip().isEmpty());

  edit->setText(QStringLiteral("host:router1"));
  EXPECT_EQ(Memo(), Shown(kRouterUp + kRouterAuth));
  EXPECT_FALSE(error->isVisible());
  // New lines are filtered as they come.
  const std::string later = Line("192.0.2.1", "<134>Mar  5 14:07:13 router1 kernel: eth1: link down");
  // Both lines come in one batch, and only the router's is shown. The hidden tick 3 is still kept
  // by the view and turns up under a later filter.
  view_.AddLines(Line("192.0.2.50", "<15>Mar  5 14:07:13 noisy poller[9]: tick 3") + later, 100);
  EXPECT_EQ(Memo(), Shown(kRouterUp + kRouterAuth + later));

  // A new text filters everything the view holds, so the switch and nas lines hidden by the
  // previous term come back.
  edit->setText(QStringLiteral("-host:noisy"));
  EXPECT_EQ(Memo(), Shown(kRouterUp + kRouterAuth + kSwitchUp + kSwitchWarn + kNas + kBare + later));
  // A line goes as soon as one exclusion matches. The last router line stays because it says "link
  // down".
  edit->setText(QStringLiteral("-host:noisy -\"link up\""));
  EXPECT_EQ(Memo(), Shown(kRouterAuth + kSwitchWarn + kNas + later));
  edit->setText(QStringLiteral("-\"link up\" from:192.0.2.0/24 -app:sshd"));
  EXPECT_EQ(Memo(), Shown(kNoisy1 + kSwitchWarn + kNoisy2 +
                          Line("192.0.2.50",
                               "<15>Mar  5 14:07:13 noisy poller[9]: "
                               "tick 3") +
                          later));
  // Words without field, "-" or quote are still one search, blanks and all.
  edit->setText(QStringLiteral("link up"));
  EXPECT_EQ(Memo(), Shown(kRouterUp + kSwitchUp + kBare));

  // The severity box still holds beside the text.
  auto* severity = Child<QComboBox>("FilterSeverity");
  edit->setText(QStringLiteral("-host:noisy"));
  // Keeps warning and worse, that is severities 4 down to 0: the switch's 132 and the nas's 11
  // pass, while info, debug and the line without priority do not.
  severity->setCurrentIndex(severity->findText(QStringLiteral("warning")));
  EXPECT_EQ(Memo(), Shown(kSwitchWarn + kNas));
  // The first term keeps severities 4 and 3, and the exclusion takes 3 away again, which leaves
  // the warning.
  edit->setText(QStringLiteral("sev:<=warning -sev:err"));
  EXPECT_EQ(Memo(), Shown(kSwitchWarn));

  view_.FilterAction->trigger();  // closing the bar ends the filter
  // Eight lines from SetUp and two added here, each ending in one LF.
  EXPECT_EQ(Memo().count(QLatin1Char('\n')), 10);
}

TEST_F(LogViewFilterTest, AnInvalidTermIsShownInTheBarAndTheOtherTermsStillFilter) {
  auto* edit = Child<QLineEdit>("FilterEdit");
  auto* error = Child<QLabel>("FilterError");
  edit->setText(QStringLiteral("host:router1 sev:<=bogus"));
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), QStringLiteral("not applied: sev:<=bogus"));
  EXPECT_TRUE(error->toolTip().contains(QStringLiteral("no such severity"))) << error->toolTip().toStdString();
  EXPECT_EQ(Memo(), Shown(kRouterUp + kRouterAuth));

  // A prefix of 99 is longer than the 32 bits of an IPv4 address. With its only term refused, the
  // bar filters nothing and all lines show.
  edit->setText(QStringLiteral("from:10.0.0.0/99"));
  EXPECT_EQ(error->text(), QStringLiteral("not applied: from:10.0.0.0/99"));
  EXPECT_EQ(Memo(), Shown(kRouterUp + kRouterAuth + kNoisy1 + kSwitchUp + kSwitchWarn + kNoisy2 + kNas + kBare));

  // The quote is never closed, so that term alone is refused and the exclusion before it still
  // works.
  edit->setText(QStringLiteral("-host:noisy \"link"));
  EXPECT_EQ(error->text(), QStringLiteral("not applied: \"link"));
  EXPECT_EQ(Memo(), Shown(kRouterUp + kRouterAuth + kSwitchUp + kSwitchWarn + kNas + kBare));

  edit->setText(QStringLiteral("-host:noisy"));
  EXPECT_FALSE(error->isVisible());
}

// Fields are compared as the view shows them: UTF-8 as text, or its escapes.
TEST_F(LogViewFilterTest, AMessageTermSeesUtf8AsTheViewShowsIt) {
  // The six escaped bytes are two characters of three bytes each, the same two that the first term
  // below gives as text.
  const std::string japanese = Line("192.0.2.3", "<14>Mar  5 14:07:14 cam1 app: <E6><97><A5><E6><9C><AC>");
  view_.AddLines(japanese, 100);
  auto* edit = Child<QLineEdit>("FilterEdit");
  edit->setText(QString::fromUtf8("msg:\xE6\x97\xA5\xE6\x9C\xAC"));
  EXPECT_EQ(Memo().count(QLatin1Char('\n')), 1);
  // Switching to escapes runs the filter again at once, so the term typed as characters no longer
  // matches.
  view_.Utf8Action->trigger();
  EXPECT_EQ(Memo(), QString());
  edit->setText(QStringLiteral("msg:<E6><97>"));
  EXPECT_EQ(Memo(), Shown(japanese));
}

// A picture of the bar with exclusions and the lines they keep.
TEST_F(LogViewFilterTest, RendersAnExclusionForALook) {
  std::string more;
  for (int k = 0; k < 12; ++k) {
    const std::string tick = std::to_string(20 + k);
    // The temporary string behind c_str() lives until the whole expression ends, by which time
    // Line has copied it.
    more += Line("192.0.2.50", ("<15>Mar  5 14:07:" + tick + " noisy poller[9]: tick " + tick).c_str());
    if (k % 3 == 0)
      more += Line("192.0.2.2", ("<134>Mar  5 14:07:" + tick + " switch2 kernel: port 3: link up").c_str());
    // True for k = 1, 5 and 9: three router lines that neither exclusion hides.
    if (k % 4 == 1)
      more += Line("192.0.2.1", ("<38>Mar  5 14:07:" + tick + " router1 sshd[4" + tick + "]: session opened").c_str());
    // True for k = 2 and 7: two nas lines that stay.
    if (k % 5 == 2)
      more += Line("10.0.0.7", ("<12>Mar  5 14:07:" + tick + " nas smbd[88]: share \"media\" almost full").c_str());
  }
  view_.AddLines(more, 100);
  Child<QLineEdit>("FilterEdit")->setText(QStringLiteral("-host:noisy -\"link up\""));
  EXPECT_EQ(Memo().count(QLatin1Char('\n')), 3 + 3 + 2);  // the first lines, router1 and nas
  std::filesystem::create_directories(SCREENSHOT_DIR);
  // Lets pending layout and paint events run, so that the picture shows the filtered state.
  QCoreApplication::processEvents();
  const QPixmap picture = view_.grab();
  ASSERT_FALSE(picture.isNull());
  EXPECT_TRUE(picture.save(QString::fromUtf8(SCREENSHOT_DIR "/veltrad_filter_exclusion.png")));
}

}  // namespace
