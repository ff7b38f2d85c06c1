// The About dialog as the server shows it: this test program carries the
// server's version resource.
#include "common/widgets/about_form.h"

#include <vector>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A missing label gives a text such as "(no Label3)", so the failed comparison names it instead of
// the test crashing on a null pointer.
QString LabelText(const TAboutForm& form, const char* name) {
  const auto* label = form.findChild<QLabel*>(QString::fromLatin1(name));
  return label ? label->text() : QStringLiteral("(no %1)").arg(QString::fromLatin1(name));
}

TEST(AboutFormTest, ServerDialogShowsItsVersionDateAndHolderModally) {
  TAboutForm about;
  about.Fill(QString::fromLatin1(about::kServerProgram), QString::fromLatin1(about::kServerReleaseDate));
  EXPECT_EQ(LabelText(about, "Label3"), QStringLiteral("veltrad  0.4.0.4"));
  EXPECT_EQ(LabelText(about, "Label4"), QStringLiteral("2007-Nov-26(Mon)"));
  EXPECT_EQ(LabelText(about, "Label1"), QStringLiteral("(C) veltrad developers"));
  EXPECT_EQ(about.windowTitle(), QStringLiteral("About"));

  // The user presses OK once the dialog is up; the timer gives up after 20 s.
  QWidget* modal = nullptr;
  // exec() blocks in its own event loop, so the click has to come from a timer started beforehand.
  QTimer user;
  int ticks = 0;
  QObject::connect(&user, &QTimer::timeout, [&] {
    modal = QApplication::activeModalWidget();
    // At 10 ms a tick, 2000 ticks make the 20 s. The button is clicked even then, so exec()
    // returns and the check of `modal` fails rather than the test hanging.
    if (modal == &about || ++ticks > 2000) {
      // Stopped before the click, so that no later tick overwrites `modal` or clicks again.
      user.stop();
      about.findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    }
  });
  user.start(10);
  about.exec();
  EXPECT_EQ(modal, &about) << "the main window takes no input meanwhile";
  EXPECT_FALSE(about.isVisible());
}

TEST(AboutFormTest, ClickOnTheLegalTextOpensTheHomePageAndKeepsTheDialog) {
  TAboutForm about;
  std::vector<QUrl> opened;
  // The opener only records the address, so the test starts no browser.
  about.setUrlOpener([&](const QUrl& url) { opened.push_back(url); });
  about.ShowModeless(QString::fromLatin1(about::kSenderProgram), QString::fromLatin1(about::kSenderReleaseDate));

  auto* label = about.findChild<QLabel*>(QStringLiteral("Label1"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
  const QPointF inside(2, 2);
  QMouseEvent press(QEvent::MouseButtonPress, inside, label->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // The last button argument is what is still held after the event: the left button for the press,
  // none for the release.
  QMouseEvent release(QEvent::MouseButtonRelease, inside, label->mapToGlobal(inside), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  // sendEvent delivers at once, so the result can be checked without running an event loop.
  QApplication::sendEvent(label, &press);
  QApplication::sendEvent(label, &release);

  // An ASSERT, because opened[0] must exist for the next check.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl(QString::fromLatin1(about::kAboutPageAddress)));
  EXPECT_TRUE(about.isVisible());
  EXPECT_FALSE(about.isModal());
}

}  // namespace
