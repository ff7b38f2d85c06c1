// pondrel's main window and Setup dialog on the offscreen platform, with a
// settings file in a temporary folder and a catcher on 127.0.0.1 as the
// destination.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/error_text.h"
#include "common/widgets/about_form.h"
#include "error_check.h"
#include "icon_sizes.h"
#include "platform/private_profile.h"
#include "platform/widgets/message_box.h"
#include "pump_until.h"
#include "sender/forms/setup_unit.h"
#include "sender/forms/udp_send_unit.h"
#include "temp_dir.h"
#include "udp_catcher.h"

namespace {

using namespace sender;

// Gives each test its own ini file, a catcher as the destination and at most one form at a time in
// form_. The form takes its settings from the ini file when it is built, so a test calls Set
// before MakeForm; later changes go through form.core() or the Setup dialog.
class SenderFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable is process-wide; the final 1 replaces an inherited value, so each test gets its
    // own folder here.
    setenv("XDG_RUNTIME_DIR", tmp_.path().c_str(), 1);
    // Loopback only: the default destination is never sent to.
    Set("IPAddr", "127.0.0.1");
    Set("LocalPort", std::to_string(catcher_.port()));
  }
  // The handler installed by TickWithUnreadableDataFile captures the fixture, so it has to be gone
  // before the fixture is destroyed.
  void TearDown() override { platform::SetMessageBoxHandler(nullptr); }

  // A failed ASSERT leaves just this helper: the test is marked as failed, but its next line still
  // runs.
  void Set(const char* key, const std::string& value) {
    ASSERT_TRUE(Succeeded(platform::WritePrivateProfileString("Setup", key, value, ini_)));
  }
  std::string Key(const char* key) const { return platform::GetPrivateProfileString("Setup", key, "(none)", ini_); }

  // A second call builds the new form before the old one is destroyed, and references to the old
  // form are invalid afterwards.
  Tpondrel_Form1& MakeForm() {
    form_ = std::make_unique<Tpondrel_Form1>(ini_);
    return *form_;
  }

  std::vector<platform::MessageBoxRequest> TickWithUnreadableDataFile(const std::string& path);
  // A member and not a local, because the message box handler stays installed after the helper
  // that fills it has returned.
  std::vector<platform::MessageBoxRequest> shown_;

  // Searches all descendants by object name. A missing child is reported but still returned as
  // null, so a caller that dereferences it right away crashes after the message.
  template <typename T>
  T* Child(const QObject& parent, const char* name) {
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  // Needs a form from MakeForm. Text ending in a line break splits into one extra empty string,
  // which is dropped: "a\nb\n" gives two lines, and an empty memo gives none.
  QStringList MemoLines() {
    QStringList lines = Child<QPlainTextEdit>(*form_, "Memo1")->toPlainText().split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    return lines;
  }

  TempDir tmp_;
  std::string ini_ = tmp_.file("pondrel.ini");
  UdpCatcher catcher_;
  // Declared last so that it is destroyed first, while the catcher and the temporary folder still
  // exist.
  std::unique_ptr<Tpondrel_Form1> form_;
};

TEST_F(SenderFormTest, WindowAndAboutShareTheSenderIconInEverySize) {
  Tpondrel_Form1& form = MakeForm();
  EXPECT_EQ(IconSizes(form.windowIcon()), kThemeIconSizes);
  // Equal cache keys mean that both icons share the same data, not just that they look alike.
  EXPECT_EQ(QApplication::windowIcon().cacheKey(), form.windowIcon().cacheKey());
}

TEST_F(SenderFormTest, RealTimersSendTheRunAndEndIt) {
  Set("CounterSetting", "3");
  Set("TimeInterval", "1");
  Tpondrel_Form1& form = MakeForm();
  form.show();
  Child<QAction>(form, "Start1")->trigger();
  ASSERT_TRUE(
      PumpUntil([&] { return !MemoLines().isEmpty() && MemoLines().back() == QStringLiteral("Send Complete."); }));
  for (int packet = 0; packet < 3; ++packet) ASSERT_TRUE(catcher_.Receive()) << packet;
  EXPECT_TRUE(MemoLines().contains(QStringLiteral("PacketNum: 3, Couunt: 3/3")));
  EXPECT_FALSE(Child<QTimer>(form, "Timer1")->isActive());
  EXPECT_FALSE(Child<QTimer>(form, "Timer2")->isActive());
}

TEST_F(SenderFormTest, RunTurnsTheTimersOnAndTheStartClearAndSetupItemsOff) {
  Set("TimeInterval", "250");
  Tpondrel_Form1& form = MakeForm();
  auto* start = Child<QAction>(form, "Start1");
  auto* clear = Child<QAction>(form, "ClearCounter1");
  // A menu is enabled and disabled through the action that represents it in the menu bar.
  auto* setup = Child<QMenu>(form, "Setup1")->menuAction();
  auto* timer1 = Child<QTimer>(form, "Timer1");
  auto* timer2 = Child<QTimer>(form, "Timer2");

  // Called directly, with no event loop running, so no timer can fire between the click and the
  // checks.
  form.Start1Click();
  EXPECT_TRUE(timer1->isActive());
  EXPECT_EQ(timer1->interval(), 250);
  EXPECT_TRUE(timer2->isActive());
  EXPECT_EQ(timer2->interval(), 1000);
  EXPECT_FALSE(start->isEnabled());
  EXPECT_FALSE(clear->isEnabled());
  EXPECT_FALSE(setup->isEnabled());
  EXPECT_TRUE(Child<QAction>(form, "Stop1")->isEnabled());

  form.Stop1Click();
  EXPECT_FALSE(timer1->isActive());
  EXPECT_FALSE(timer2->isActive());
  EXPECT_TRUE(start->isEnabled());
  EXPECT_TRUE(clear->isEnabled());
  EXPECT_TRUE(setup->isEnabled());

  // An interval of 0 sends nothing: the send timer does not run at all.
  form.core().settings().TimeInterval = 0;
  // The interval is taken from the settings at each start, so changing them in the core is enough
  // and no new form is needed.
  form.Start1Click();
  EXPECT_FALSE(timer1->isActive());
  EXPECT_TRUE(timer2->isActive());
}

TEST_F(SenderFormTest, MemoKeepsExactlyTheNewest100LinesTypedOnesIncluded) {
  // High enough that the 75 packets below do not end the run.
  Set("CounterSetting", "1000");
  Tpondrel_Form1& form = MakeForm();
  QString typed;
  for (int i = 0; i < 30; ++i) typed += QStringLiteral("typed %1\n").arg(i);
  typed += QStringLiteral("typed without a line end");
  Child<QPlainTextEdit>(form, "Memo1")->setPlainText(typed);

  form.Start1Click();  // the line goes behind the unfinished typed one
  // 30 finished lines plus the unfinished one make 31; the start line joins the last of them and
  // adds none.
  EXPECT_EQ(MemoLines().size(), 31);
  EXPECT_EQ(MemoLines().back(), QStringLiteral("typed without a line endPacketNum: 0, Couunt: 0/1000"));
  // Each pass sends one packet and adds one line. 31 + 75 = 106 lines, so the oldest six, "typed
  // 0" to "typed 5", are dropped to leave 100.
  for (int i = 1; i <= 75; ++i) {
    form.Timer1Timer();
    form.Timer2Timer();
  }
  const QStringList lines = MemoLines();
  ASSERT_EQ(lines.size(), 100);
  EXPECT_EQ(lines.front(), QStringLiteral("typed 6"));
  EXPECT_EQ(lines.back(), QStringLiteral("PacketNum: 75, Couunt: 75/1000"));
  EXPECT_EQ(Child<QPlainTextEdit>(form, "Memo1")->textCursor().position(),
            Child<QPlainTextEdit>(form, "Memo1")->toPlainText().size())
      << "the caret follows the newest line";
}

// One tick with `path` as the data file that cannot be read: the boxes shown;
// nothing is counted as sent.
std::vector<platform::MessageBoxRequest> SenderFormTest::TickWithUnreadableDataFile(const std::string& path) {
  // Both keys have to be in the file before MakeForm reads it.
  Set("DummyDataFromFile", "1");
  Set("DummyDataFileName", path);
  // Records the request and answers at once, so no real box waits for a user.
  platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& request) {
    shown_.push_back(request);
    return platform::MessageBoxResult::Ok;
  });
  Tpondrel_Form1& form = MakeForm();
  form.Start1Click();
  // Runs the send tick by hand, which makes it exactly one attempt.
  form.Timer1Timer();
  EXPECT_EQ(form.core().scheduler().packetCount(), 0);
  return shown_;
}

TEST_F(SenderFormTest, FailedTickShowsTheErrorUnderTheProgramsTitle) {
  const std::vector<platform::MessageBoxRequest> shown = TickWithUnreadableDataFile(tmp_.file("missing"));
  // ASSERT and not EXPECT, because shown[0] below needs an element.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "pondrel");
  EXPECT_EQ(shown[0].text, "open \"" + tmp_.file("missing") + "\": " + GetErrorText(ENOENT));
}

// A FIFO chosen as the data file would hold the window in its open until
// something wrote to it: it is refused at once, with the same report.
TEST_F(SenderFormTest, FifoAsDataFileIsRefusedWithTheErrorReportAndTheWindowGoesOn) {
  const std::string fifo = tmp_.file("fifo");
  // Nothing opens the other end, so a plain blocking open for reading would never return and the
  // test would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<platform::MessageBoxRequest> shown = TickWithUnreadableDataFile(fifo);
  ASSERT_EQ(shown.size(), 1u);
  // The report names fstat, where a missing file is reported under open, and carries ENXIO.
  EXPECT_EQ(shown[0].text, "fstat \"" + fifo + "\": " + GetErrorText(ENXIO));
  EXPECT_EQ(form_->core().scheduler().sendCount(), 0);
}

TEST_F(SenderFormTest, SetupOkCopiesTheControlsAndCancelDropsThem) {
  // Above the dialog's upper limit of 999999999, to tell a value read from the file from one that
  // has passed through the dialog.
  Set("TimeInterval", "1500000000");
  Tpondrel_Form1& form = MakeForm();
  EXPECT_EQ(form.core().settings().TimeInterval, 1500000000) << "used as read";
  TSetupForm1& setup = *form.setupForm();
  auto* port = Child<QSpinBox>(setup, "SpinEdit1");

  // OK keeps the low 16 bits of the port, as reading the ini file does. The spin box itself has to
  // accept values outside 0 to 65535 for these cases to reach that step.
  for (const auto& [entered, kept] : {std::pair{65536, 0}, {65537, 1}, {-1, 65535}}) {
    form.Setup2Click();
    EXPECT_TRUE(setup.isVisible());
    // Being modeless, the dialog returns from Setup2Click at once, so the test can go on to fill
    // it in.
    EXPECT_FALSE(setup.isModal());
    port->setValue(entered);
    setup.Button2Click();
    EXPECT_FALSE(setup.isVisible());
    EXPECT_EQ(form.core().settings().LocalPort, kept) << entered;
  }
  // Just the port was edited, but OK copies all controls, including the interval that was clipped
  // when the dialog was filled.
  EXPECT_EQ(form.core().settings().TimeInterval, 999999999) << "clipped by the dialog's range";

  form.Setup2Click();
  Child<QLineEdit>(setup, "Edit1")->setText(QStringLiteral("localhost"));
  Child<QSpinBox>(setup, "SpinEdit3")->setValue(-4);
  Child<QSpinBox>(setup, "SpinEdit6")->setValue(2);
  Child<QSpinBox>(setup, "SpinEdit5")->setValue(-3);
  Child<QSpinBox>(setup, "SpinEdit4")->setValue(5);
  Child<QRadioButton>(setup, "RadioButton2")->setChecked(true);
  Child<QRadioButton>(setup, "RadioButton4")->setChecked(true);
  // Stands in for the file dialog and returns a fixed path, so Button3Click does not wait for a
  // user.
  setup.setFileChooser([&](QWidget*) { return QString::fromStdString(tmp_.file("chosen.bin")); });
  setup.Button3Click();
  EXPECT_EQ(Child<QLineEdit>(setup, "Edit2")->text().toStdString(), tmp_.file("chosen.bin"));
  EXPECT_FALSE(form.core().settings().DummyDataFromFile) << "Open alone changes no setting";

  // Button1 is Cancel: the address and the run length keep their values from before this opening.
  setup.Button1Click();
  EXPECT_EQ(form.core().settings().IpAddr, "127.0.0.1");
  EXPECT_EQ(form.core().settings().CountTimeSetting, RunLength::Count);

  // Reopening refills what Cancel dropped; OK then takes the new values.
  form.Setup2Click();
  // The same dialog object still had RadioButton2 and RadioButton4 checked when it was cancelled,
  // so finding the other two checked proves that opening refills it from the settings.
  EXPECT_TRUE(Child<QRadioButton>(setup, "RadioButton1")->isChecked());
  EXPECT_TRUE(Child<QRadioButton>(setup, "RadioButton3")->isChecked());
  Child<QLineEdit>(setup, "Edit1")->setText(QStringLiteral("localhost"));
  Child<QSpinBox>(setup, "SpinEdit4")->setValue(5);
  Child<QRadioButton>(setup, "RadioButton2")->setChecked(true);
  Child<QRadioButton>(setup, "RadioButton4")->setChecked(true);
  Child<QLineEdit>(setup, "Edit2")->setText(QStringLiteral("data.bin"));
  // Button2 is OK, the step that moves the controls into the core's settings.
  setup.Button2Click();
  EXPECT_EQ(form.core().settings().IpAddr, "localhost");
  EXPECT_EQ(form.core().settings().SecondsSetting, 5);
  EXPECT_EQ(form.core().settings().CountTimeSetting, RunLength::Time);
  EXPECT_TRUE(form.core().settings().DummyDataFromFile);
  EXPECT_EQ(form.core().settings().DummyDataFileName, "data.bin");

  // A spin edit the user left without a number counts as 0.
  form.Setup2Click();
  // setValue would leave a number in the box, so the inner line edit is emptied instead. The
  // counter was still at its default of 1, so 0 is a real change.
  auto* counter = Child<QSpinBox>(setup, "SpinEdit3");
  counter->findChild<QLineEdit*>()->setText(QString());
  setup.Button2Click();
  EXPECT_EQ(form.core().settings().CounterSetting, 0);
}

TEST_F(SenderFormTest, ModeSetByHandLeavesTheRadioButtonsAndSurvivesOk) {
  // 2 is neither Count nor Time, so no radio button stands for it. With both unchecked, OK has to
  // leave the mode alone and not fall back to one of them.
  Set("CountTimeSetting", "2");
  Tpondrel_Form1& form = MakeForm();
  form.Setup2Click();
  EXPECT_FALSE(Child<QRadioButton>(*form.setupForm(), "RadioButton1")->isChecked());
  EXPECT_FALSE(Child<QRadioButton>(*form.setupForm(), "RadioButton2")->isChecked());
  form.setupForm()->Button2Click();
  EXPECT_EQ(form.core().settings().CountTimeSetting, static_cast<RunLength>(2));
}

TEST_F(SenderFormTest, SavedPositionBeyondTheScreensComesBackTo16And16) {
  const QRect desktop = QApplication::primaryScreen()->virtualGeometry();
  struct Case {
    int left, top;
    QPoint expected;
  };
  for (const Case c :
       {Case{desktop.width(), 40, {16, 16}}, Case{40, desktop.height() + 100, {16, 16}}, Case{-200, 40, {-200, 40}}}) {
    Set("Left", std::to_string(c.left));
    Set("Top", std::to_string(c.top));
    Set("Width", "300");
    Set("Height", "200");
    Tpondrel_Form1& form = MakeForm();
    EXPECT_EQ(form.core().placement().left, c.expected.x()) << c.left;
    EXPECT_EQ(form.core().placement().top, c.expected.y()) << c.left;
    EXPECT_EQ(form.pos(), c.expected) << c.left;
    EXPECT_EQ(form.size(), QSize(300, 200)) << c.left;
  }
}

TEST_F(SenderFormTest, ClosingWhileMaximizedKeepsTheLastNormalGeometry) {
  Set("Left", "40");
  Set("Top", "50");
  Tpondrel_Form1& form = MakeForm();
  form.show();
  form.move(60, 70);
  // Runs the geometry tick by hand, so the move to 60, 70 is seen while the window is still
  // normal.
  form.Timer3Timer();
  form.showMaximized();
  form.Timer3Timer();
  form.close();
  // 2 is Maximized. A close in that state leaves the geometry keys in the file untouched, so they
  // still hold 40 and 50 and not the 60 and 70 of the move.
  EXPECT_EQ(Key("WindowState"), "2");
  EXPECT_EQ(Key("Left"), "40");
  EXPECT_EQ(Key("Top"), "50");
  EXPECT_EQ(Key("IPAddr"), "127.0.0.1");

  // The next start opens maximized; a normal close then saves the position.
  Tpondrel_Form1& next = MakeForm();
  // The first form is gone by now, so its reference must not be used from here on.
  EXPECT_TRUE(next.windowState() & Qt::WindowMaximized);
  next.show();
  // Back to normal before the move, so that this close writes the position too.
  next.showNormal();
  next.move(60, 70);
  next.Timer3Timer();
  next.close();
  EXPECT_EQ(Key("WindowState"), "0");
  EXPECT_EQ(Key("Left"), "60");
  EXPECT_EQ(Key("Top"), "70");
}

TEST_F(SenderFormTest, FirstActivationSpeedsTheGeometryTickUp) {
  Tpondrel_Form1& form = MakeForm();
  auto* timer3 = Child<QTimer>(form, "Timer3");
  EXPECT_TRUE(timer3->isActive());
  EXPECT_EQ(timer3->interval(), 1000);
  form.show();
  form.activateWindow();
  // Activation arrives as an event, so the loop has to run before the interval drops from 1000 to
  // 200.
  EXPECT_TRUE(PumpUntil([&] { return timer3->interval() == 200; }));
  EXPECT_TRUE(timer3->isActive());
}

TEST_F(SenderFormTest, SavedMinimizedStateOpensMinimized) {
  Set("WindowState", "1");
  // The state is already set by the constructor, before the window is shown.
  EXPECT_TRUE(MakeForm().windowState() & Qt::WindowMinimized);
}

TEST_F(SenderFormTest, AboutIsModelessAndRefilledByASecondClick) {
  Tpondrel_Form1& form = MakeForm();
  form.show();
  form.About2Click();
  TAboutForm& about = *form.aboutForm();
  EXPECT_TRUE(about.isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the main window stays usable";
  EXPECT_EQ(Child<QLabel>(about, "Label3")->text(), QStringLiteral("pondrel  0.4.0.0"));
  EXPECT_EQ(Child<QLabel>(about, "Label4")->text(), QStringLiteral("2006-Jun-10(Sat)"));
  EXPECT_EQ(Child<QLabel>(about, "Label1")->text(), QStringLiteral("(C) veltrad developers"));

  // Spoils the label, so the next check fails if a second click merely shows the window again
  // without refilling it.
  Child<QLabel>(about, "Label3")->setText(QStringLiteral("stale"));
  form.About2Click();
  EXPECT_EQ(Child<QLabel>(about, "Label3")->text(), QStringLiteral("pondrel  0.4.0.0"));
  about.Button1Click();
  // The button hides the window without destroying it, so the reference is still valid here.
  EXPECT_FALSE(about.isVisible());
}

// Renders the window mid-run and the Setup dialog, for a person to look at.
TEST_F(SenderFormTest, ScreenshotsOfTheWindowMidRunAndTheSetupDialog) {
  Set("CounterSetting", "5");
  Tpondrel_Form1& form = MakeForm();
  form.show();
  form.Start1Click();
  // Two of the five packets are sent, so the picture shows an unfinished run.
  form.Timer1Timer();
  form.Timer2Timer();
  form.Timer1Timer();
  form.Timer2Timer();
  // Calls the handler directly, since the Setup menu is disabled during a run.
  form.Setup2Click();
  // Lets pending layout and paint events finish before the windows are grabbed.
  QApplication::processEvents();

  const std::filesystem::path folder = SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  const QString main = QString::fromStdString((folder / "pondrel_main.png").string());
  const QString setup = QString::fromStdString((folder / "pondrel_setup.png").string());
  const QString about = QString::fromStdString((folder / "pondrel_about.png").string());
  form.About2Click();
  // save returns false when the picture cannot be written; what it shows is not compared with
  // anything.
  EXPECT_TRUE(form.grab().save(main));
  EXPECT_TRUE(form.setupForm()->grab().save(setup));
  EXPECT_TRUE(form.aboutForm()->grab().save(about));
  EXPECT_TRUE(std::filesystem::file_size(main.toStdString()) > 0);
}

}  // namespace
