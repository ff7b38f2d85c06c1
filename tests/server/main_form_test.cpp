// The main window in this process, over a real ring, a real ini file and a
// real log folder in a temp folder: its creation, the tray, the close rules
// and a second start of the real program.
#include "server/forms/main_form.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/names.h"
#include "common/ring/fifo_mapping.h"
#include "common/widgets/about_form.h"
#include "error_check.h"
#include "form_surroundings.h"
#include "history_fake.h"
#include "icon_sizes.h"
#include "log_fixture.h"
#include "notification_bus.h"
#include "platform/named_mutex.h"
#include "platform/runtime_dir.h"
#include "platform/widgets/message_box.h"
#include "platform/window_messages.h"
#include "pump_until.h"
#include "scoped_env.h"
#include "server/core/receiver_control.h"
#include "server/forms/alerts_form.h"
#include "server/forms/debug_form.h"
#include "server/forms/folder_viewer.h"
#include "server/forms/history_form.h"
#include "server/forms/log_view.h"
#include "server/forms/rate_chart.h"
#include "server/forms/setup_form.h"
#include "server/forms/statistics_form.h"
#include "server/forms/status_field.h"
#include "server/view/line_table.h"
#include "wav_bytes.h"
#include "window_host_messages.h"

using namespace server;

namespace {

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override { surroundings_.emplace(tmp_.path(), boxes_); }
  void TearDown() override {
    form_.reset();
    surroundings_.reset();
  }

  void WriteIni(const std::string& keys) { std::ofstream(ini_, std::ios::binary) << "[Setup]\r\n" << keys; }

  Tveltrad_form& Start() {
    form_ = std::make_unique<Tveltrad_form>(ini_, tmp_.path().string());
    form_->CreateOtherForms();
    QObject::connect(form_.get(), &Tveltrad_form::closed, [this] { closed_ = true; });
    return *form_;
  }

  // The ring as the receiver sees it: its own handle and view.
  TMMFIFO& Ring() {
    if (FifoOf(view_) == nullptr) {
      EXPECT_TRUE(Succeeded(OpenFifoMapping(mapping_)));
      EXPECT_TRUE(Succeeded(MapFifoView(mapping_, view_)));
    }
    return *FifoOf(view_);
  }
  // What the receiver does with one line.
  void Receive(const std::string& line) {
    ASSERT_TRUE(WriteFifo(line, Ring()));
    form_->Engine().OnLinesWaiting(FIFO_MARKER1, FIFO_MARKER2);
  }
  bool MemoShows(const std::string& lines) {
    QString shown = QString::fromLatin1(lines).remove(QLatin1Char('\r'));
    return PumpUntil([&] { return form_->Memo1->toPlainText() == shown; });
  }

  // The file of the date in the stamps of kLineA and kLineB.
  std::string LogFile() const { return ReadFile(tmp_.file("log-2026-12-15.log")); }
  bool LogFileExists() const { return std::filesystem::exists(tmp_.file("log-2026-12-15.log")); }
  std::vector<std::string> Trace() const { return Messages(ReadFile(tmp_.file("DebugLog.txt"))); }
  std::string Ini() const { return ReadFile(ini_); }

  TempDir tmp_;
  std::string ini_ = tmp_.file("veltrad.ini");
  std::vector<std::string> boxes_;
  std::optional<FormSurroundings> surroundings_;
  platform::FileMapping mapping_;
  platform::MappedView view_;
  std::unique_ptr<Tveltrad_form> form_;
  bool closed_ = false;
};

const std::string kLineA = "2026-12-15 10:00:00.000 127.0.0.1(514) first\r\n";
const std::string kLineB = "2026-12-15 10:00:00.001 127.0.0.1(514) second\r\n";

TEST_F(MainFormTest, FirstStartWithoutIniUsesEveryDefaultAndWritesTheIniAtOnce) {
  Tveltrad_form& form = Start();
  EXPECT_TRUE(form.RingReady());
  EXPECT_TRUE(form.ShowMainForm());
  EXPECT_FALSE(form.IsLiveTaskTray());
  EXPECT_EQ(form.Exit1->text().toStdString(), "E&xit");
  EXPECT_EQ(Ring().PortNumber, 514);
  const std::string ini = Ini();
  EXPECT_NE(ini.find("Top=16\r\nLeft=16\r\nHeight=240\r\nWidth=320\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("PortNumber=514\r\nLogSaveFolder=" + tmp_.path().string() + "\r\n"), std::string::npos) << ini;
  // The test's own folder has no veltrad_rp: the user is told.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].rfind("veltrad_rp cannot be started: ", 0), 0u) << boxes_[0];
  // And the status bar says so.
  EXPECT_EQ(form.findChild<StatusField*>(QStringLiteral("StatusReceiving"))->FullText().toStdString(),
            "Not listening: receiver missing");
}

// A listener switched on gets its field beside the receiving one, shown
// whole at the default size; one switched off gets none.
TEST_F(MainFormTest, TheTcpListenersFieldIsShownWhileSwitchedOnAndFitsTheDefaultSize) {
  WriteIni("TcpReceive=1\r\nTcpPortNumber=1514\r\n");
  Tveltrad_form& form = Start();
  form.show();
  const auto* tcp = form.findChild<StatusField*>(QStringLiteral("StatusTcp"));
  const auto* tls = form.findChild<StatusField*>(QStringLiteral("StatusTls"));
  ASSERT_NE(tcp, nullptr);
  ASSERT_NE(tls, nullptr);
  EXPECT_TRUE(tcp->isVisible());
  EXPECT_FALSE(tls->isVisible());
  EXPECT_EQ(tcp->FullText().toStdString(), "TCP 1514: not listening");  // the test's folder has no receiver
  EXPECT_NE(tcp->toolTip().toStdString().find("does not run"), std::string::npos) << tcp->toolTip().toStdString();
  EXPECT_EQ(form.size(), QSize(320, 240));
  QCoreApplication::processEvents();
  for (const char* name : {"StatusReceiving", "StatusTcp", "StatusCounts", "StatusLog"}) {
    const QString shown = form.findChild<StatusField*>(QString::fromLatin1(name))->text();
    EXPECT_FALSE(shown.isEmpty()) << name;
    EXPECT_FALSE(shown.contains(QChar(0x2026))) << name << ": " << shown.toStdString();
  }
}

TEST_F(MainFormTest, LeftoverRingIsTakenOverWithItsLinesWithoutShowingThemAgainAndGetsThePort) {
  {
    // An earlier run that crashed left its ring with lines in it.
    platform::FileMapping old;
    platform::MappedView oldView;
    ASSERT_TRUE(Succeeded(CreateFifoMapping(old)));
    ASSERT_TRUE(Succeeded(MapFifoView(old, oldView)));
    InitFifoHeader(*FifoOf(oldView), 514);
    ASSERT_TRUE(WriteFifo(kLineA, *FifoOf(oldView)));
  }
  WriteIni("PortNumber=70000\r\nDebugLogMode=2\r\nDebugLogInit=1\r\n");
  Tveltrad_form& form = Start();
  EXPECT_TRUE(form.RingReady());
  EXPECT_EQ(Ring().WP, static_cast<std::int32_t>(kLineA.size()));
  EXPECT_EQ(Ring().RP1, Ring().WP) << "the display starts after the old lines";
  EXPECT_EQ(Ring().RP2, 0) << "the old lines wait for the log files";
  EXPECT_EQ(Ring().PortNumber, 70000 - 65536);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"CreateFileMapping OK", "Ring folder: " + RingFolder(),
                                               "MapViewOfFile OK", ErrorText(ENOENT)}));

  form.close();
  ASSERT_TRUE(closed_);
  EXPECT_EQ(LogFile(), kLineA);
  EXPECT_EQ(form.Memo1->toPlainText().toStdString(), "");
}

TEST_F(MainFormTest, RingThatCannotBeCreatedIsReportedAndNoReceiverStarts) {
  // The runtime folder's name is taken by a file: the message names that
  // step and that folder, not just the ring's.
  const std::string folder = platform::RuntimeDirPath();
  std::ofstream(folder).put('x');
  WriteIni("DebugLogMode=2\r\nDebugLogInit=1\r\nDebugLogFinish=1\r\n");
  Tveltrad_form& form = Start();
  EXPECT_FALSE(form.RingReady());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "CreateFileMapping: " + ErrorText(ENOTDIR) + "\nlstat " + folder + ": " +
                           std::strerror(ENOTDIR) + "\nveltrad cannot receive without it and ends.");
  form_.reset();
  EXPECT_EQ(Trace(), (std::vector<std::string>{"CreateFileMapping: " + ErrorText(ENOTDIR), "FormDestroy"}));
}

TEST_F(MainFormTest, LostWindowComesBackAtSixteenWithItsStoredSize) {
  // The offscreen desktop is 800 by 600.
  WriteIni("Left=5000\r\nTop=30\r\nWidth=300\r\nHeight=200\r\n");
  Tveltrad_form& form = Start();
  EXPECT_EQ(form.x(), 16);
  EXPECT_EQ(form.y(), 16);
  EXPECT_EQ(form.width(), 300);
  EXPECT_EQ(form.height(), 200);
}

TEST_F(MainFormTest, GeometryStepFollowsTheStateAndKeepsTheLastNormalPlacement) {
  Tveltrad_form& form = Start();
  form.show();
  form.move(40, 50);
  form.resize(330, 250);
  form.Timer1Timer();
  EXPECT_EQ(static_cast<int>(form.Settings().Placement.state), 0);
  EXPECT_EQ(form.Settings().Placement.left, 40);
  EXPECT_EQ(form.Settings().Placement.top, 50);
  EXPECT_EQ(form.Settings().Placement.width, 330);
  EXPECT_EQ(form.Settings().Placement.height, 250);

  for (const auto& [wanted, expected] : {std::pair{Qt::WindowMaximized, 2}, std::pair{Qt::WindowMinimized, 1}}) {
    const Qt::WindowState state = wanted;  // a copy the lambda below can capture
    form.setWindowState(state);
    ASSERT_TRUE(PumpUntil([&] { return form.windowState() == state; }));
    form.Timer1Timer();
    EXPECT_EQ(static_cast<int>(form.Settings().Placement.state), expected);
    EXPECT_EQ(form.Settings().Placement.left, 40);
    EXPECT_EQ(form.Settings().Placement.top, 50);
    EXPECT_EQ(form.Settings().Placement.width, 330);
    EXPECT_EQ(form.Settings().Placement.height, 250);
  }
}

TEST_F(MainFormTest, StartInTrayShowsNothingUntilOpenedThenTheStoredStateAndDebugWindow) {
  WriteIni("StayInTrayAtRun=1\r\nWindowState=2\r\nDebugLogMode=1\r\n");
  Tveltrad_form& form = Start();
  EXPECT_FALSE(form.ShowMainForm());
  EXPECT_TRUE(form.IsLiveTaskTray());
  EXPECT_EQ(form.Exit1->text().toStdString(), "&Close");
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.DebugForm->isVisible());

  form.Open1Click();
  EXPECT_TRUE(PumpUntil([&] { return form.isMaximized() && form.DebugForm->isVisible(); }));
  EXPECT_TRUE(form.IsLiveTaskTray());  // the icon stays while tray mode is on
}

// The debug window refuses to close unless the session ends; File > Exit
// must end the program all the same.
TEST_F(MainFormTest, ExitWithTheDebugWindowOpenEndsTheProgram) {
  WriteIni("DebugLogMode=1\r\n");
  Tveltrad_form& form = Start();
  EndProgramWhenClosed(form);
  form.show();
  ASSERT_TRUE(PumpUntil([&] { return form.DebugForm->isVisible(); }));

  QTimer::singleShot(0, &form, [&form] { form.Exit1->trigger(); });
  // Should the program not end, the test must not hang: 99 says it did not.
  QTimer::singleShot(10'000, [] { QCoreApplication::exit(99); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(closed_);
}

// Hidden in a tray that is not there, the server could not be reached: the
// window is shown at the start and only minimized by a close in tray mode.
TEST_F(MainFormTest, WithoutATrayTheWindowIsShownAndTrayModeCloseMinimizes) {
  TrayAvailable() = [] { return false; };
  WriteIni("StayInTrayAtRun=1\r\n");
  Tveltrad_form& form = Start();
  EXPECT_TRUE(form.ShowMainForm());
  form.show();
  ASSERT_TRUE(PumpUntil([&] { return form.isVisible(); }));

  form.Exit1->trigger();
  EXPECT_FALSE(closed_);
  EXPECT_TRUE(PumpUntil([&] { return form.isMinimized(); }));
  EXPECT_TRUE(form.isVisible());
}

TEST_F(MainFormTest, TrayModeCloseOnlyHidesAndALogOffThenClosesForReal) {
  WriteIni("StayInTrayAtRun=1\r\nDebugLogMode=2\r\nDebugLogCloseQuery=1\r\nDebugLogFinish=1\r\n");
  Tveltrad_form& form = Start();
  form.Open1Click();
  Receive(kLineA);
  ASSERT_TRUE(MemoShows(kLineA));

  form.Exit1->trigger();
  EXPECT_FALSE(closed_);
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(form.IsLiveTaskTray());
  // Everything keeps running, and nothing was flushed early.
  Receive(kLineB);
  EXPECT_TRUE(MemoShows(kLineA + kLineB));
  EXPECT_FALSE(LogFileExists());

  form.WMQueryEndSession();
  EXPECT_TRUE(closed_);
  EXPECT_FALSE(form.IsLiveTaskTray());
  EXPECT_EQ(LogFile(), kLineA + kLineB);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"IsLiveTaskTray: 1", "WMQueryEndSessionFlag: 0", "CanClose: 0",
                                               "WMQueryEndSession", "IsLiveTaskTray: 1", "WMQueryEndSessionFlag: 1",
                                               "FindWindow(WM_UDPRecv_Close): " + ErrorText(ENOENT), "CanClose: 1"}));
}

TEST_F(MainFormTest, CloseWithoutTrayModeEndsTheServerAndSavesTheSettings) {
  WriteIni("Left=40\r\n");
  Tveltrad_form& form = Start();
  form.show();
  Receive(kLineA);
  form.move(60, 70);
  form.Timer1Timer();
  form.Exit1->trigger();
  EXPECT_TRUE(closed_);
  EXPECT_EQ(LogFile(), kLineA);
  EXPECT_NE(Ini().find("\nLeft=60\r\n"), std::string::npos) << Ini();
  EXPECT_NE(Ini().find("\nTop=70\r\n"), std::string::npos) << Ini();
}

TEST_F(MainFormTest, CancelledLogOffLeavesAServerThatClosesAgainWithoutReceiverOrThreadStop) {
  WriteIni("DebugLogMode=2\r\nDebugLogFinish=1\r\n");
  Tveltrad_form& form = Start();
  Receive(kLineA);
  bool canClose = false;
  form.FormCloseQuery(canClose);
  EXPECT_TRUE(canClose);
  EXPECT_EQ(LogFile(), kLineA);

  // The desktop cancelled the log-off: the window stays and its timer and
  // flushes still work; the next close finds no receiver to wait for.
  Receive(kLineB);
  canClose = false;
  form.FormCloseQuery(canClose);
  EXPECT_TRUE(canClose);
  EXPECT_EQ(LogFile(), kLineA + kLineB);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"FindWindow(WM_UDPRecv_Close): " + ErrorText(ENOENT)}));
}

TEST_F(MainFormTest, HungReceiverIsGivenUpAtTheTimeoutAndTheCloseGoesOn) {
  // A window of the receiver's class and caption whose main thread sleeps.
  QProcess host;
  host.start(QString::fromUtf8(WINDOW_HOST_PATH),
             {QString::fromLatin1(names::kReceiverClass), QString::fromLatin1(names::kReceiverCaption)});
  platform::Window receiver;
  ASSERT_TRUE(
      PumpUntil([&] { return platform::FindWindow(names::kReceiverClass, names::kReceiverCaption, receiver).ok(); }));
  platform::LRESULT ignored = 0;
  ASSERT_EQ(
      platform::SendMessage(receiver, window_host::kSleep, 60'000, 0, ignored, std::chrono::milliseconds(1)).code(),
      ETIMEDOUT);

  ServerSettings settings;
  settings.DebugLogMode = 2;
  settings.DebugLogFinish = 1;
  DebugTrace trace(tmp_.file("DebugLog.txt"));
  trace.Configure(settings);
  EXPECT_EQ(CloseReceiver(trace, std::chrono::milliseconds(200)).code(), ETIMEDOUT);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"FindWindow(WM_UDPRecv_Close): OK",
                                               "SendMessage(WM_UDPRecv_Close): " + ErrorText(ETIMEDOUT)}));
}

TEST_F(MainFormTest, TrayIconOpensItsMenuOnALeftOrRightButtonPress) {
  Tveltrad_form& form = Start();
  const std::pair<std::int64_t, bool> cases[] = {
      {WM_LBUTTONDOWN, true}, {0x0200 /* move */, false},     {0x0202 /* left up */, false}, {WM_LBUTTONDBLCLK, false},
      {WM_RBUTTONDOWN, true}, {0x0205 /* right up */, false}, {WM_MBUTTONDOWN, false},
  };
  for (auto [lParam, opens] : cases) {
    form.TaskTrayIconMessage(lParam);
    EXPECT_EQ(form.PopupMenu1->isVisible(), opens) << lParam;
    form.PopupMenu1->hide();
  }
  // The icon's own activations, as the desktop's tray reports them.
  const std::pair<QSystemTrayIcon::ActivationReason, bool> reasons[] = {
      {QSystemTrayIcon::Trigger, true},
      {QSystemTrayIcon::Context, true},
      {QSystemTrayIcon::DoubleClick, false},
      {QSystemTrayIcon::MiddleClick, false},
  };
  for (auto [reason, opens] : reasons) {
    emit form.TrayIcon()->activated(reason);
    EXPECT_EQ(form.PopupMenu1->isVisible(), opens) << reason;
    form.PopupMenu1->hide();
  }
  // Open, a separator, History, Quit.
  ASSERT_EQ(form.PopupMenu1->actions().size(), 4);
  EXPECT_EQ(form.PopupMenu1->actions().front(), form.Open1);
  EXPECT_EQ(form.PopupMenu1->actions()[2], form.History2);
  EXPECT_EQ(form.PopupMenu1->actions().back(), form.Quit1);
  EXPECT_EQ(form.PopupMenu1->actions()[0]->text().toStdString(), "&Open");
}

TEST_F(MainFormTest, SecondStartShowsTheWindowRestoredWithTheCaretAtTheEnd) {
  platform::NamedMutex running;  // what the real program's main holds
  ASSERT_TRUE(Succeeded(platform::NamedMutex::Create(names::kServerMutex, running)));
  WriteIni("StayInTrayAtRun=1\r\n");
  Tveltrad_form& form = Start();
  Receive(kLineA + kLineB);
  ASSERT_TRUE(MemoShows(kLineA + kLineB));
  form.Memo1->moveCursor(QTextCursor::Start);

  auto secondStart = [&] {
    QProcess second;
    second.start(QString::fromUtf8(VELTRAD_PATH), {});
    EXPECT_TRUE(PumpUntil([&] { return second.state() == QProcess::NotRunning; }));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  };
  secondStart();
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.Memo1->textCursor().atEnd());
  EXPECT_TRUE(form.IsLiveTaskTray());

  form.showMinimized();
  ASSERT_TRUE(PumpUntil([&] { return form.isMinimized(); }));
  secondStart();
  EXPECT_FALSE(form.isMinimized());
  // Still one ring: the second start made none of its own.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Ring().Data), kLineA.size()), kLineA);
}

TEST_F(MainFormTest, WindowAndAboutShareTheServerIconInEverySize) {
  Tveltrad_form& form = Start();
  EXPECT_EQ(IconSizes(form.windowIcon()), kThemeIconSizes);
  // The application's icon is the one the About dialog draws.
  EXPECT_EQ(QApplication::windowIcon().cacheKey(), form.windowIcon().cacheKey());
}

TEST_F(MainFormTest, SetupAndAboutOpenModallyWithTheServersValues) {
  WriteIni("PortNumber=6514\r\n");
  Tveltrad_form& form = Start();
  form.show();
  int shownPort = -1;
  QTimer::singleShot(0, [&] {
    EXPECT_TRUE(form.SetupForm1->isModal());
    shownPort = form.SetupForm1->SpinEdit1->value();
    form.SetupForm1->Button1Click();
  });
  form.Setup2->trigger();
  EXPECT_EQ(shownPort, 6514);

  QString label3, label4;
  QTimer::singleShot(0, [&] {
    EXPECT_TRUE(form.AboutForm->isModal());
    label3 = form.AboutForm->findChild<QLabel*>(QStringLiteral("Label3"))->text();
    label4 = form.AboutForm->findChild<QLabel*>(QStringLiteral("Label4"))->text();
    form.AboutForm->Button1Click();
  });
  form.About2->trigger();
  // The test carries veltrad's version resource, as veltrad does.
  EXPECT_EQ(label3.toStdString(), "veltrad  0.4.0.4");
  EXPECT_EQ(label4.toStdString(), "2007-Nov-26(Mon)");
}

TEST_F(MainFormTest, ViewMenuFollowsFileAndEachItemHasAShortcutAndAName) {
  Tveltrad_form& form = Start();
  const QList<QAction*> menus = form.menuBar()->actions();
  ASSERT_GE(menus.size(), 2);
  EXPECT_EQ(menus[1]->text().toStdString(), "&View");
  std::vector<std::string> names;
  for (QAction* action : menus[1]->menu()->actions()) {
    if (action->isSeparator()) continue;
    names.push_back(action->objectName().toStdString());
    EXPECT_FALSE(action->shortcut().isEmpty()) << names.back();
    EXPECT_EQ(form.findChild<QAction*>(action->objectName()), action) << names.back();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Pause1", "Resume1", "Clear1", "Find1", "Filter1", "ShowUtf81", "Columns1",
                                             "Statistics1", "History1", "OpenFolder1"}));

  // The received lines reach the view through the engine, coloured and with
  // UTF-8 as text; a pause holds them.
  Receive(kLineA);
  ASSERT_TRUE(MemoShows(kLineA));
  form.View1->PauseAction->trigger();
  Receive(kLineB);
  EXPECT_TRUE(PumpUntil([&] { return form.View1->WaitingLines() == 1; }));
  EXPECT_EQ(form.Memo1->toPlainText().toStdString(), "2026-12-15 10:00:00.000 127.0.0.1(514) first\n");
  // The status bar says how many wait.
  const StatusField* counts = form.findChild<StatusField*>("StatusCounts");
  ASSERT_NE(counts, nullptr);
  EXPECT_TRUE(counts->FullText().endsWith(", 1 waiting")) << counts->FullText().toStdString();
  form.View1->ResumeAction->trigger();
  EXPECT_TRUE(MemoShows(kLineA + kLineB));
  EXPECT_TRUE(PumpUntil([&] { return !counts->FullText().contains("waiting"); })) << counts->FullText().toStdString();
}

// View > Columns and the table's header are kept from one run to the next;
// a window whose view was never switched writes neither key.
TEST_F(MainFormTest, TheColumnsModeAndItsHeaderAreWrittenAtTheCloseAndReadAtTheNextStart) {
  Tveltrad_form& first = Start();
  first.show();
  EXPECT_FALSE(first.View1->ColumnsAction->isChecked());
  Receive(kLineA);
  ASSERT_TRUE(MemoShows(kLineA));
  first.Exit1->trigger();
  ASSERT_TRUE(closed_);
  EXPECT_EQ(Ini().find("ViewColumns"), std::string::npos) << Ini();
  form_.reset();

  Tveltrad_form& second = Start();
  second.show();
  second.View1->ColumnsAction->trigger();
  QTableView* table = second.findChild<QTableView*>(QStringLiteral("Table1"));
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->isVisible());
  EXPECT_FALSE(second.Memo1->isVisible());
  // (The first window's ring went with it: the lines come straight to the view.)
  second.View1->AddLines(kLineB, 100);
  ASSERT_EQ(table->model()->rowCount(), 1);
  EXPECT_EQ(table->model()->index(0, LineTableModel::kMessage).data().toString(), QStringLiteral("second"));
  QHeaderView& header = *table->horizontalHeader();
  header.showSection(LineTableModel::kPort);
  header.moveSection(header.visualIndex(LineTableModel::kMessage), 0);
  header.resizeSection(LineTableModel::kHost, 123);
  second.Exit1->trigger();
  const std::string ini = Ini();
  EXPECT_NE(ini.find("\nViewColumns=1\r\nViewColumnsState="), std::string::npos) << ini;
  form_.reset();

  Tveltrad_form& third = Start();
  third.show();
  EXPECT_TRUE(third.View1->ColumnsAction->isChecked());
  table = third.findChild<QTableView*>(QStringLiteral("Table1"));
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->isVisible());
  QHeaderView& restored = *table->horizontalHeader();
  EXPECT_FALSE(restored.isSectionHidden(LineTableModel::kPort));
  EXPECT_TRUE(restored.isSectionHidden(LineTableModel::kMsgId));
  EXPECT_EQ(restored.logicalIndex(0), LineTableModel::kMessage);
  EXPECT_EQ(restored.sectionSize(LineTableModel::kHost), 123);
  // Back to the memo: written as such.
  third.View1->ColumnsAction->trigger();
  EXPECT_TRUE(third.Memo1->isVisible());
  third.Exit1->trigger();
  EXPECT_NE(Ini().find("\nViewColumns=0\r\n"), std::string::npos) << Ini();
}

// The window reads the day files from its start; without a backend both
// History entries say the history is not available; with one, the live
// view's Show in history opens the window at the line's day, on the line
// itself, over the log folder.
TEST_F(MainFormTest, ShowInHistoryOpensTheHistoryAtTheLinesDayAndLine) {
  Tveltrad_form& form = Start();
  form.show();
  EXPECT_TRUE(form.History1->isEnabled());
  form.SetHistoryBackend({});
  for (QAction* entry : {form.History1, form.History2}) {
    EXPECT_FALSE(entry->isEnabled());
    EXPECT_TRUE(entry->text().contains("not available")) << entry->text().toStdString();
  }
  server::testing::FakeHistory history;
  history.days["2026-12-14"] = {"2026-12-14 23:59:59.000 127.0.0.1(514) before\r\n"};
  history.days["2026-12-15"] = {"2026-12-15 09:00:00.000 127.0.0.1(514) earlier\r\n", kLineA, kLineB};
  form.SetHistoryBackend(history.Backend());
  for (QAction* entry : {form.History1, form.History2}) {
    EXPECT_TRUE(entry->isEnabled());
    EXPECT_EQ(entry->text().toStdString(), "&History");
  }

  Receive(kLineA + kLineB);
  ASSERT_TRUE(MemoShows(kLineA + kLineB));
  // The second line's menu, in the memo's second block.
  const QPoint at = form.Memo1->cursorRect(QTextCursor(form.Memo1->document()->findBlockByNumber(1))).center();
  emit form.Memo1->customContextMenuRequested(at);
  auto* menu = form.View1->findChild<QMenu*>("LineMenu1");
  ASSERT_NE(menu, nullptr);
  auto* show = menu->findChild<QAction*>("ShowInHistory1");
  ASSERT_NE(show, nullptr);
  show->trigger();
  menu->close();

  ASSERT_NE(form.HistoryForm1, nullptr);
  EXPECT_TRUE(form.HistoryForm1->isVisible());
  EXPECT_EQ(history.opened, (std::vector<std::string>{"2026-12-15"}));
  ASSERT_NE(history.source, nullptr);
  EXPECT_EQ(history.source->lines.size(), 3u);
  const QModelIndex current = form.HistoryForm1->Table->currentIndex();
  ASSERT_TRUE(current.isValid());
  EXPECT_EQ(std::string(form.HistoryForm1->Model()->Line(current.row())), kLineB);
  const QList<QTreeWidgetItem*> days = form.HistoryForm1->DaysList->selectedItems();
  ASSERT_EQ(days.size(), 1);
  EXPECT_EQ(days.front()->text(0).toStdString(), "2026-12-15");
  // The folder listed is the server's log folder.
  EXPECT_EQ(history.source->lines.front(), history.days["2026-12-15"].front());

  // View > History brings the same window forward.
  form.HistoryForm1->hide();
  form.History1->trigger();
  EXPECT_TRUE(form.HistoryForm1->isVisible());
}

// View > History of a folder: another log folder, read-only, in a window of
// its own beside the server's; closed, it goes, and the server runs on.
TEST_F(MainFormTest, HistoryOfAFolderOpensItReadOnlyInAWindowOfItsOwn) {
  Tveltrad_form& form = Start();
  form.show();
  TempDir other;
  std::ofstream(other.file("log-2026-12-15.log"), std::ios::binary) << kLineA << kLineB;
  QPointer<FolderViewer> viewer = form.OpenFolderViewer(other.path().string());
  ASSERT_FALSE(viewer.isNull());
  EXPECT_TRUE(viewer->isWindow());
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_TRUE(viewer->windowTitle().contains(QString::fromStdString(other.path().string())));
  ASSERT_TRUE(PumpUntil([&] { return viewer->History->Model()->Size() == 2; }));
  EXPECT_EQ(std::string(viewer->History->Model()->TextAt(1)), kLineB);
  EXPECT_EQ(form.HistoryForm1, nullptr);
  viewer->close();
  ASSERT_TRUE(PumpUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return viewer.isNull();
  }));
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(closed_);
}

// Scrolling up past the live view's oldest line (a wheel step up, or Up on
// the first line, with the view at its top) opens the History at that line,
// in the memo and in the table; not while the view is empty, not with the
// history unavailable, and not on a step down or Up from a later line.
TEST_F(MainFormTest, ScrollingUpPastTheOldestLineOpensTheHistoryAtIt) {
  Tveltrad_form& form = Start();
  form.show();
  auto wheel = [&](QWidget* at, int delta) {
    QWheelEvent event(QPointF(10, 10), QPointF(at->mapToGlobal(QPoint(10, 10))), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(at, &event);
  };
  auto up = [&](QWidget* at) {
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(at, &event);
  };
  auto opened = [&] {
    const bool shown = form.HistoryForm1 != nullptr && form.HistoryForm1->isVisible();
    if (shown) form.HistoryForm1->hide();
    return shown;
  };
  auto current = [&] {
    const QModelIndex at = form.HistoryForm1->Table->currentIndex();
    return at.isValid() ? std::string(form.HistoryForm1->Model()->Line(at.row())) : std::string();
  };
  server::testing::FakeHistory history;
  history.days["2026-12-15"] = {"2026-12-15 09:00:00.000 127.0.0.1(514) earlier\r\n", kLineA, kLineB};
  form.SetHistoryBackend(history.Backend());
  wheel(form.Memo1->viewport(), 120);
  EXPECT_FALSE(opened()) << "an empty view";

  Receive(kLineA + kLineB);
  ASSERT_TRUE(MemoShows(kLineA + kLineB));
  form.SetHistoryBackend({});
  wheel(form.Memo1->viewport(), 120);
  EXPECT_EQ(form.HistoryForm1, nullptr) << "no history";
  form.SetHistoryBackend(history.Backend());

  wheel(form.Memo1->viewport(), -120);
  EXPECT_FALSE(opened()) << "a step down";
  wheel(form.Memo1->viewport(), 120);
  ASSERT_TRUE(opened());
  EXPECT_EQ(current(), kLineA);
  QTextCursor last(form.Memo1->document()->findBlockByNumber(1));
  form.Memo1->setTextCursor(last);
  up(form.Memo1);
  EXPECT_FALSE(opened()) << "Up from the second line";
  form.Memo1->moveCursor(QTextCursor::Start);
  up(form.Memo1);
  ASSERT_TRUE(opened());
  EXPECT_EQ(current(), kLineA);

  form.View1->ColumnsAction->setChecked(true);
  QTableView* table = form.View1->Table();
  ASSERT_TRUE(PumpUntil([&] { return table->isVisible() && table->model()->rowCount() == 2; }));
  table->setCurrentIndex(table->model()->index(1, 0));
  up(table);
  EXPECT_FALSE(opened()) << "Up from the table's second row";
  table->setCurrentIndex(table->model()->index(0, 0));
  up(table);
  ASSERT_TRUE(opened());
  EXPECT_EQ(current(), kLineA);
  wheel(table->viewport(), 120);
  ASSERT_TRUE(opened());
  EXPECT_EQ(current(), kLineA);
}

// View > Statistics over the real engine: a flood from several senders in one
// notification (the view shows only its newest lines) is counted whole, the
// flooding sender stands first, the status bar's graph has the figures, and
// the window opens again at the next start. The status bar's picture is
// saved for a look.
TEST_F(MainFormTest, StatisticsCountAFloodFromSeveralSendersAndOpenAgainAtTheNextStart) {
  Tveltrad_form& form = Start();
  form.show();
  ASSERT_NE(form.RateGraph, nullptr);
  EXPECT_EQ(form.findChild<RateChart*>(QStringLiteral("RateGraph")), form.RateGraph);
  EXPECT_EQ(form.findChild<StatisticsForm*>(QStringLiteral("StatisticsForm")), nullptr) << "made at its first use";

  // Senders 1..5, sender k with k * k * 400 lines of severities 0..7 and none.
  const char* hosts[] = {"gateway", "nas", "printer", "web01", "db01"};
  std::string lines;
  unsigned total = 0;
  for (int k = 1; k <= 5; ++k) {
    for (int n = 0; n < k * k * 400; ++n) {
      const int severity = (n * 7 + k) % 9;
      const std::string pri = severity == 8 ? "" : "<" + std::to_string(16 + severity) + ">Dec 15 10:00:00 ";
      lines += "2026-12-15 10:00:00.000 192.0.2." + std::to_string(k) + "(514) " + pri +
               (severity == 8 ? "" : std::string(hosts[k - 1]) + " ") + "app[7]: message " + std::to_string(n) + "\r\n";
      ++total;
    }
  }
  Receive(lines);
  form.Statistics1->trigger();
  auto* statistics = form.findChild<StatisticsForm*>(QStringLiteral("StatisticsForm"));
  ASSERT_NE(statistics, nullptr);
  EXPECT_TRUE(statistics->isVisible());
  EXPECT_TRUE(form.Statistics1->isChecked());
  EXPECT_EQ(form.Engine().Tally().Stats().Lines(), total);
  const auto* senders = statistics->findChild<QTableWidget*>(QStringLiteral("SendersTable"));
  ASSERT_EQ(senders->rowCount(), 5);
  EXPECT_EQ(senders->item(0, StatisticsForm::kName)->text().toStdString(), "192.0.2.5");
  EXPECT_EQ(senders->item(4, StatisticsForm::kName)->text().toStdString(), "192.0.2.1");
  form.RefreshStatus();
  EXPECT_TRUE(form.RateGraph->toolTip().startsWith(QStringLiteral("Lines per second, last 60 s: ")))
      << form.RateGraph->toolTip().toStdString();

  QCoreApplication::processEvents();
  std::filesystem::create_directories(SCREENSHOT_DIR);
  EXPECT_TRUE(form.grab().save(QString::fromUtf8(SCREENSHOT_DIR "/veltrad_main_rate_graph.png")));

  form.Exit1->trigger();
  ASSERT_TRUE(closed_);
  EXPECT_NE(Ini().find("\nStatisticsOpen=1\r\n"), std::string::npos) << Ini();
  form_.reset();
  Tveltrad_form& again = Start();
  auto* reopened = again.findChild<StatisticsForm*>(QStringLiteral("StatisticsForm"));
  ASSERT_NE(reopened, nullptr);
  EXPECT_TRUE(reopened->isVisible());
  EXPECT_TRUE(again.Statistics1->isChecked());
  // Closed by the user: closed at the next start too.
  reopened->close();
  EXPECT_FALSE(again.Statistics1->isChecked());
  EXPECT_EQ(again.Settings().StatisticsOpen, 0);
}

// Fills Setup's forwarding group as a user would for TLS with a client certificate.
void SetupFormForwardingOverTls(TSetupForm1& setup) {
  setup.CheckBox6->setChecked(true);
  setup.Edit4->setText(QStringLiteral("collector.example.org"));
  setup.ComboBox1->setCurrentIndex(kForwardTls);
  setup.CheckBox7->setChecked(true);
  setup.Edit5->setText(QStringLiteral("/etc/veltrad/collector-ca.pem"));
  setup.Edit6->setText(QStringLiteral("/etc/veltrad/client.pem"));
  setup.Edit7->setText(QStringLiteral("/etc/veltrad/client.key"));
}

// Not a check of pixels: pictures of the windows with lines in them, under
// the build folder, for a person to look at.
TEST_F(MainFormTest, RendersTheWindowsToPicturesForALook) {
  Tveltrad_form& form = Start();
  form.show();
  std::string lines;
  for (int k = 0; k < 12; ++k) {
    lines += "2026-12-15 10:00:0" + std::to_string(k % 10) +
             ".123 127.0.0.1(514) <13>Dec 15 10:00:00 host app[42]: line " + std::to_string(k) + " of the look<0A>\r\n";
  }
  Receive(lines);
  ASSERT_TRUE(MemoShows(lines));
  form.SetupForm1->LoadSettings();
  form.AboutForm->Fill(QString::fromLatin1(about::kServerProgram), QString::fromLatin1(about::kServerReleaseDate));

  std::filesystem::create_directories(SCREENSHOT_DIR);
  const std::pair<QWidget*, const char*> windows[] = {
      {&form, "veltrad_main.png"}, {form.SetupForm1, "veltrad_setup.png"}, {form.AboutForm, "veltrad_about.png"}};
  for (auto [window, name] : windows) {
    window->show();
    QCoreApplication::processEvents();
    const QPixmap picture = window->grab();
    EXPECT_FALSE(picture.isNull()) << name;
    EXPECT_TRUE(picture.save(QString::fromUtf8(SCREENSHOT_DIR "/") + QString::fromLatin1(name))) << name;
    if (window != &form) window->hide();
  }
  // Setup with forwarding over TLS switched on: every field of its group enabled.
  SetupFormForwardingOverTls(*form.SetupForm1);
  form.SetupForm1->show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(form.SetupForm1->grab().save(QString::fromUtf8(SCREENSHOT_DIR "/veltrad_setup_forward.png")));
  form.SetupForm1->hide();
}

// The live view as a reader sees it: lines of every severity in colour, UTF-8
// as text, the find bar with its matches, a filter, and a pause with lines
// waiting.
TEST_F(MainFormTest, RendersTheLiveViewToAPictureForALook) {
  Tveltrad_form& form = Start();
  form.resize(640, 360);
  form.show();
  const char* payloads[] = {
      "<0>kernel: Kernel panic - not syncing",
      "<9>sshd[812]: fatal: out of memory",
      "<34>login: FAILED LOGIN 3 FROM tty1",
      "<11>kernel: sda: I/O error, sector 1024",
      "<12>dhcpd: lease table 90% full",
      "<13>app[42]: user Jos<C3><A9> logged in",
      "<134>router: link up on port 3",
      "<30>app: <E6><97><A5><E6><9C><AC><E8><AA><9E> text",
      "<191>debug: poll took 3 ms",
      "plain line without a priority",
      "<14>invalid bytes stay <C0><AF> <FF>",
      "<12>firewall: DROP IN=eth0 SRC=10.0.0.7",
  };
  std::string lines;
  int k = 0;
  for (const char* payload : payloads) {
    lines += "2026-12-15 10:00:" + std::string(k < 10 ? "0" : "") + std::to_string(k) + ".123 127.0.0.1(514) " +
             payload + "\r\n";
    ++k;
  }
  Receive(lines);
  ASSERT_TRUE(PumpUntil([&] { return form.Memo1->document()->blockCount() > 12; }));
  std::filesystem::create_directories(SCREENSHOT_DIR);
  auto save = [&](const char* name) {
    QCoreApplication::processEvents();
    const QPixmap picture = form.grab();
    EXPECT_FALSE(picture.isNull()) << name;
    EXPECT_TRUE(picture.save(QString::fromUtf8(SCREENSHOT_DIR "/") + QString::fromLatin1(name))) << name;
  };
  save("veltrad_view_colours.png");

  form.View1->FindAction->trigger();
  form.findChild<QLineEdit*>(QStringLiteral("FindEdit"))->setText(QStringLiteral("kernel"));
  form.View1->FilterAction->trigger();
  auto* severity = form.findChild<QComboBox*>(QStringLiteral("FilterSeverity"));
  severity->setCurrentIndex(severity->findText(QStringLiteral("warning")));
  form.View1->PauseAction->trigger();
  Receive("2026-12-15 10:01:00.000 127.0.0.1(514) <11>kernel: late error\r\n");
  ASSERT_TRUE(PumpUntil([&] { return form.View1->WaitingLines() == 1; }));
  save("veltrad_view_find_filter_paused.png");
  // A small window keeps its bars readable.
  form.resize(320, 240);
  save("veltrad_view_small.png");
}

// The live view in columns, as a reader sees it: a row a line, its fields in
// columns, coloured by severity, UTF-8 as text.
TEST_F(MainFormTest, RendersTheColumnsToAPictureForALook) {
  Tveltrad_form& form = Start();
  form.resize(1000, 450);
  form.show();
  form.View1->ColumnsAction->trigger();
  const char* lines[] = {
      "10.0.0.1(514) <11>Dec 15 10:00:00 router1 kernel: eth0: link down",
      "10.0.0.1(514) <12>Dec 15 10:00:01 router1 dhcpd[402]: lease table 90% full",
      "192.168.1.20(514) <13>Dec 15 10:00:02 nas smartd[77]: Device /dev/sda: SMART OK",
      "192.168.1.20(514) <14>Dec 15 10:00:03 nas backup[1201]: copied C:\\share\\docs",
      "127.0.0.1(514) <15>Dec 15 10:00:04 desktop cron[9]: (root) CMD (run-parts /etc/cron.hourly)",
      "127.0.0.1(514) <30>Dec 15 10:00:05 desktop app[42]: <E6><97><A5><E6><9C><AC><E8><AA><9E>"
      "<E3><81><AE><E3><83><A1><E3><83><83><E3><82><BB><E3><83><BC><E3><82><B8>",
      "10.0.0.2(6514) <165>1 2026-12-15T10:00:06.000Z fw1 filter 3 DROP [meta seq=\"7\"] IN=eth1 SRC=10.9.8.7",
      "10.0.0.2(6514) <163>1 2026-12-15T10:00:07.000Z fw1 filter 3 - - rule table reload failed",
      "10.0.0.1(514) <191>Dec 15 10:00:08 router1 ospfd[88]: hello sent on eth0",
      "10.0.0.1(514) plain line without a priority",
  };
  std::string text;
  int k = 0;
  for (const char* line : lines) text += "2026-12-15 10:00:0" + std::to_string(k++) + ".123 " + line + "\r\n";
  Receive(text);
  auto* table = form.findChild<QTableView*>(QStringLiteral("Table1"));
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return table->model()->rowCount() == 10; }));
  EXPECT_EQ(table->model()->index(5, LineTableModel::kMessage).data().toString(),
            QString::fromUtf8("日本語のメッセージ"));
  std::filesystem::create_directories(SCREENSHOT_DIR);
  QCoreApplication::processEvents();
  const QPixmap picture = form.grab();
  EXPECT_FALSE(picture.isNull());
  EXPECT_GE(picture.width(), 1000);
  EXPECT_TRUE(picture.save(QString::fromUtf8(SCREENSHOT_DIR "/veltrad_columns.png")));
}

}  // namespace

namespace {

const std::string kWarningLine =
    "2026-12-15 10:00:00.000 127.0.0.1(514) <12>Dec 15 10:00:00 fw1 sshd[7]: eth0 down\r\n";
const std::string kErrorLine = "2026-12-15 10:00:00.000 127.0.0.1(514) <11>Dec 15 10:00:00 fw1 sshd[7]: eth1 down\r\n";

// Alerts told without a notification service: no session bus here.
class AlertsFormTest : public MainFormTest {
 protected:
  ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/veltrad-test-bus"};
};

// The marks: warning, then error and worse, never back down until the
// window is opened; the icon drawn anew for each.
TEST_F(AlertsFormTest, TheTrayIconIsMarkedUntilTheWindowIsOpened) {
  WriteIni("StayInTrayAtRun=1\r\nAlertCount=1\r\nAlert1Name=Links\r\nAlert1Filter=down\r\nAlert1Actions=2\r\n");
  Tveltrad_form& form = Start();
  ASSERT_TRUE(form.IsLiveTaskTray());
  ASSERT_FALSE(form.isVisible());
  // The missing receiver's trouble marked it first: the rule's marks alone.
  EXPECT_EQ(form.AlertMark(), TrayMark::Error);
  form.ClearAlertMark();
  const qint64 plain = form.TrayIcon()->icon().cacheKey();

  Receive(kWarningLine);
  EXPECT_EQ(form.AlertMark(), TrayMark::Warning);
  const qint64 warning = form.TrayIcon()->icon().cacheKey();
  EXPECT_NE(warning, plain);
  Receive(kErrorLine);
  EXPECT_EQ(form.AlertMark(), TrayMark::Error);
  const qint64 error = form.TrayIcon()->icon().cacheKey();
  EXPECT_NE(error, warning);
  Receive(kWarningLine);
  EXPECT_EQ(form.AlertMark(), TrayMark::Error);
  EXPECT_EQ(form.TrayIcon()->icon().cacheKey(), error);
  // The marks differ in what is drawn, not only in the icon's identity.
  EXPECT_NE(MarkedIcon(form.windowIcon(), TrayMark::Warning).pixmap(32).toImage(),
            MarkedIcon(form.windowIcon(), TrayMark::Error).pixmap(32).toImage());
  EXPECT_NE(MarkedIcon(form.windowIcon(), TrayMark::Warning).pixmap(32).toImage(),
            form.windowIcon().pixmap(32).toImage());
  // The three states, for a person to look at.
  std::filesystem::create_directories(SCREENSHOT_DIR);
  for (const auto& [mark, file] :
       {std::pair{TrayMark::None, "veltrad_tray_plain.png"}, std::pair{TrayMark::Warning, "veltrad_tray_warning.png"},
        std::pair{TrayMark::Error, "veltrad_tray_error.png"}}) {
    EXPECT_TRUE(MarkedIcon(form.windowIcon(), mark)
                    .pixmap(64)
                    .save(QString::fromUtf8(SCREENSHOT_DIR "/") + QString::fromLatin1(file)))
        << file;
  }

  form.Open1Click();
  EXPECT_EQ(form.AlertMark(), TrayMark::None);
  EXPECT_EQ(form.TrayIcon()->icon().cacheKey(), plain);
}

// The dialog shows the rules the ini file holds, each with its state.
TEST_F(AlertsFormTest, TheDialogShowsTheRulesOfTheIniFile) {
  WriteIni(
      "AlertCount=2\r\nAlert1Name=Firewall drops\r\nAlert1Filter=host:fw1 drop -\"port 53\"\r\n"
      "Alert1Actions=3\r\nAlert2Name=Disk errors\r\nAlert2On=0\r\nAlert2Filter=I/O error\r\n"
      "Alert2Actions=17\r\nAlert2File=/var/tmp/disk-errors.log\r\n");
  Tveltrad_form& form = Start();
  form.show();
  form.Alerts1->trigger();
  auto* dialog = form.findChild<AlertsForm*>(QStringLiteral("AlertsForm"));
  ASSERT_NE(dialog, nullptr);
  auto* list = dialog->findChild<QListWidget*>(QStringLiteral("RulesList"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), "Firewall drops");
  EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
  EXPECT_EQ(list->item(1)->text(), "Disk errors");
  EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);
  list->setCurrentRow(0);
  EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("FilterEdit"))->text(), "host:fw1 drop -\"port 53\"");
  std::filesystem::create_directories(SCREENSHOT_DIR);
  EXPECT_TRUE(dialog->grab().save(QString::fromUtf8(SCREENSHOT_DIR "/veltrad_alerts_two_rules.png")));
}

// The rate limit in the dialog: the settings' value with the table's range,
// not written while unchanged, written once changed and
// in force at once, kept by the close's write-back.
TEST_F(AlertsFormTest, TheRateLimitIsWrittenOnlyOnceChangedAndHoldsAtOnce) {
  WriteIni("AlertCount=1\r\nAlert1Name=Links\r\nAlert1Filter=down\r\nAlert1Actions=1\r\n");
  Tveltrad_form& form = Start();
  form.show();
  form.Alerts1->trigger();
  auto* dialog = form.findChild<AlertsForm*>(QStringLiteral("AlertsForm"));
  ASSERT_NE(dialog, nullptr);
  auto* spin = dialog->findChild<QSpinBox*>(QStringLiteral("RateLimitSpin"));
  auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("OkButton"));
  ASSERT_TRUE(spin && ok);
  EXPECT_EQ(spin->value(), 6);
  EXPECT_EQ(spin->minimum(), 1);
  EXPECT_EQ(spin->maximum(), 600);
  ok->click();
  ASSERT_FALSE(dialog->isVisible());
  EXPECT_EQ(Ini().find("AlertRateLimit"), std::string::npos) << Ini();
  for (int i = 0; i < 3; ++i) Receive(kErrorLine);
  EXPECT_EQ(form.Engine().Alerts().HeldBack(0), 0U);

  form.Alerts1->trigger();
  spin->setValue(2);
  ok->click();
  ASSERT_FALSE(dialog->isVisible());
  EXPECT_NE(Ini().find("\nAlertRateLimit=2\r\n"), std::string::npos) << Ini();
  EXPECT_EQ(form.Settings().AlertRateLimit, 2);
  for (int i = 0; i < 3; ++i) Receive(kErrorLine);
  EXPECT_EQ(form.Engine().Alerts().HeldBack(0), 1U);

  // Opened again: the value in force; Cancel changes nothing.
  form.Alerts1->trigger();
  EXPECT_EQ(spin->value(), 2);
  spin->setValue(9);
  dialog->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
  form.Exit1->trigger();
  ASSERT_TRUE(closed_);
  EXPECT_NE(Ini().find("\nAlertRateLimit=2\r\n"), std::string::npos) << Ini();
}

// A rule's sound plays on the device when a line matches; the dialog shows
// its file, Test plays what the field names (empty: the built-in chime) or
// tells why it cannot, and OK refuses a sound file that is no full path.
TEST_F(AlertsFormTest, ARulesSoundPlaysAndTheDialogTestsIt) {
  ScopedEnv device("VELTRAD_SOUND_DEVICE", "file:FILE=" + tmp_.file("played.wav") + ",FORMAT=wav");
  const std::string sound = tmp_.file("ding.wav");
  WriteFile(sound, Wav({}, Le(1111, 2) + Le(2222, 2)));
  WriteIni("AlertCount=1\r\nAlert1Name=Links\r\nAlert1Filter=down\r\nAlert1Actions=4\r\nAlert1Sound=" + sound + "\r\n");
  Tveltrad_form& form = Start();
  form.show();
  Receive(kWarningLine);
  EXPECT_TRUE(PumpUntil([&] {
    return ReadPlayed(tmp_.file("played.wav")).samples == std::vector<std::int16_t>{1111, 2222};
  }));

  form.Alerts1->trigger();
  auto* dialog = form.findChild<AlertsForm*>(QStringLiteral("AlertsForm"));
  ASSERT_NE(dialog, nullptr);
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("SoundEdit"));
  auto* test = dialog->findChild<QPushButton*>(QStringLiteral("SoundTestButton"));
  auto* problem = dialog->findChild<QLabel*>(QStringLiteral("ProblemLabel"));
  ASSERT_TRUE(edit && test && problem && dialog->findChild<QPushButton*>(QStringLiteral("SoundBrowseButton")));
  EXPECT_EQ(edit->text().toStdString(), sound);
  EXPECT_TRUE(edit->isEnabled());

  edit->clear();
  test->click();
  const std::vector<std::int16_t>& chime = server::BuiltInSound()->samples;
  EXPECT_TRUE(PumpUntil([&] { return ReadPlayed(tmp_.file("played.wav")).samples == chime; }));
  EXPECT_TRUE(problem->text().isEmpty()) << problem->text().toStdString();
  std::filesystem::create_directories(SCREENSHOT_DIR);
  EXPECT_TRUE(dialog->grab().save(QString::fromUtf8(SCREENSHOT_DIR "/veltrad_alerts_sound.png")));

  WriteFile(tmp_.file("not.wav"), "no sound here");
  edit->setText(QString::fromStdString(tmp_.file("not.wav")));
  test->click();
  EXPECT_EQ(problem->text().toStdString(),
            "alert \"Links\": the sound file " + tmp_.file("not.wav") + " is no WAV file");

  edit->setText(QStringLiteral("ding.wav"));
  dialog->findChild<QPushButton*>(QStringLiteral("OkButton"))->click();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(problem->text().contains(QStringLiteral("full path"))) << problem->text().toStdString();
  edit->clear();
  dialog->findChild<QPushButton*>(QStringLiteral("OkButton"))->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(Ini().find("Alert1Sound"), std::string::npos) << "the built-in sound has no key: " << Ini();
}

// Setup > Alerts: a rule added, refused with its reason while its regular
// expression is bad, then saved into the ini file and checked from then on;
// without a notification service or a tray, the status tells the alert.
TEST_F(AlertsFormTest, TheDialogRefusesABadRuleAndSavesAGoodOneThatTakesEffect) {
  TrayAvailable() = [] { return false; };
  Tveltrad_form& form = Start();
  form.show();
  Receive(kErrorLine);
  auto* alert = form.findChild<StatusField*>(QStringLiteral("StatusAlert"));
  ASSERT_NE(alert, nullptr);
  // No rules: no alert told, only the missing receiver's trouble.
  EXPECT_TRUE(alert->FullText().startsWith(QStringLiteral("veltrad: not receiving: ")))
      << alert->FullText().toStdString();

  form.Alerts1->trigger();
  auto* dialog = form.findChild<AlertsForm*>(QStringLiteral("AlertsForm"));
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->isVisible());
  auto* list = dialog->findChild<QListWidget*>(QStringLiteral("RulesList"));
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("NameEdit"));
  auto* filter = dialog->findChild<QLineEdit*>(QStringLiteral("FilterEdit"));
  auto* regex = dialog->findChild<QCheckBox*>(QStringLiteral("RegexCheck"));
  auto* notify = dialog->findChild<QCheckBox*>(QStringLiteral("NotifyCheck"));
  auto* problem = dialog->findChild<QLabel*>(QStringLiteral("ProblemLabel"));
  auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("OkButton"));
  ASSERT_TRUE(list && name && filter && regex && notify && problem && ok);
  EXPECT_EQ(list->count(), 0);
  EXPECT_FALSE(name->isEnabled());

  dialog->findChild<QPushButton*>(QStringLiteral("AddButton"))->click();
  dialog->findChild<QPushButton*>(QStringLiteral("AddButton"))->click();
  ASSERT_EQ(list->count(), 2);
  dialog->findChild<QPushButton*>(QStringLiteral("RemoveButton"))->click();
  ASSERT_EQ(list->count(), 1);
  list->setCurrentRow(0);
  name->setText(QStringLiteral("Links"));
  EXPECT_EQ(list->item(0)->text(), "Links");
  filter->setText(QStringLiteral("eth[0-9] (down"));
  regex->setChecked(true);
  notify->setChecked(true);
  ok->click();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(problem->text().contains(QStringLiteral("regular expression"))) << problem->text().toStdString();
  EXPECT_EQ(Ini().find("AlertCount"), std::string::npos);
  // A picture of the dialog with its refusal, for a person to look at.
  std::filesystem::create_directories(SCREENSHOT_DIR);
  EXPECT_TRUE(dialog->grab().save(QString::fromUtf8(SCREENSHOT_DIR "/veltrad_alerts.png")));

  filter->setText(QStringLiteral("eth[0-9] down"));
  ok->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_NE(Ini().find("AlertCount=1\r\nAlert1Name=Links\r\nAlert1On=1\r\nAlert1Filter=eth[0-9] down\r\n"
                       "Alert1Regex=1\r\n"),
            std::string::npos)
      << Ini();
  ASSERT_TRUE(form.Engine().Alerts().Active());

  Receive(kErrorLine);
  ASSERT_TRUE(PumpUntil([&] { return alert->isVisible(); }));
  EXPECT_EQ(alert->FullText().toStdString(), "Links: fw1 sshd: eth1 down");

  // Switched off in the list: saved so, and no longer checked.
  form.Alerts1->trigger();
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(name->text(), "Links");
  list->item(0)->setCheckState(Qt::Unchecked);
  ok->click();
  EXPECT_NE(Ini().find("Alert1On=0\r\n"), std::string::npos);
  EXPECT_FALSE(form.Engine().Alerts().Active());
}

// The server's own troubles told as alerts are: a notification in one bubble
// of their own (the missing receiver at the start, then another trouble in
// its place), not told again while it lasts, the tray marked (never lowered
// by a warning) until the bubble's default action opens the window.
class TroubleFormTest : public MainFormTest {
 protected:
  PrivateBus bus_;
  StandInService service_;
  QDBusConnection serviceBus_ = bus_.Connect(QStringLiteral("service"));
};

TEST_F(TroubleFormTest, TroublesAreNotifiedInOneBubbleAndMarkTheTrayUntilTheWindowIsOpened) {
  ASSERT_FALSE(bus_.Address().isEmpty()) << "dbus-daemon did not start";
  ASSERT_TRUE(service_.Register(serviceBus_));
  NotificationBus() = [this] { return bus_.Connect(QStringLiteral("veltrad")); };
  WriteIni("StayInTrayAtRun=1\r\n");
  Tveltrad_form& form = Start();
  ASSERT_FALSE(form.isVisible());
  ASSERT_TRUE(PumpUntil([&] { return service_.calls.size() == 1; }));
  const Received first = service_.calls[0];
  EXPECT_EQ(first.summary, "veltrad");
  EXPECT_TRUE(first.body.startsWith(QStringLiteral("not receiving: veltrad_rp cannot be started: ")))
      << first.body.toStdString();
  EXPECT_EQ(first.hints.value(QStringLiteral("urgency")).value<uchar>(), 2);
  EXPECT_EQ(first.replaces, 0U);
  EXPECT_EQ(first.app, "veltrad");
  EXPECT_EQ(first.icon, "veltrad");
  EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(), "veltrad");
  EXPECT_EQ(form.AlertMark(), TrayMark::Error);
  // The tray's tooltip says the state in one line.
  const QString tip = form.TrayIcon()->toolTip();
  EXPECT_TRUE(tip.startsWith(QStringLiteral("veltrad: "))) << tip.toStdString();
  EXPECT_FALSE(tip.contains(QLatin1Char('\n'))) << tip.toStdString();

  // The receiver stays missing over lines and ticks: told no more. The next
  // trouble's call comes after anything those would have sent.
  for (int i = 0; i < 5; ++i) {
    Receive(kLineA);
    form.Core().Tick();
  }
  const std::string lost = "received lines are being lost: 3 refused by a full receive ring";
  form.Core().TellTrouble(Trouble{TroubleLevel::Warning, lost});
  ASSERT_TRUE(PumpUntil([&] { return service_.calls.size() >= 2; }));
  ASSERT_EQ(service_.calls.size(), 2U);
  EXPECT_EQ(service_.calls[1].body.toStdString(), lost);
  EXPECT_EQ(service_.calls[1].hints.value(QStringLiteral("urgency")).value<uchar>(), 1);
  EXPECT_EQ(service_.calls[1].replaces, 1U) << "in the place of the first";
  EXPECT_EQ(form.AlertMark(), TrayMark::Error) << "a warning lowers no mark";

  ASSERT_TRUE(InvokeAction(serviceBus_, 1, QStringLiteral("default")));
  ASSERT_TRUE(PumpUntil([&] { return form.isVisible(); }));
  EXPECT_EQ(form.AlertMark(), TrayMark::None);
  EXPECT_EQ(form.HistoryForm1, nullptr) << "a trouble has no line to show";

  // Hidden again: a warning marks as a warning.
  form.hide();
  form.Core().TellTrouble(Trouble{TroubleLevel::Warning, "TLS clients refused: 1 handshakes failed on port 6514"});
  EXPECT_EQ(form.AlertMark(), TrayMark::Warning);
}

// Without a notification service a trouble goes to the tray's balloon, and
// without a tray to the status bar's StatusAlert.
class TroubleFallbackTest : public MainFormTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TroubleFallbackTest, WithoutANotificationServiceTheBalloonOrWithoutATrayTheStatusTellsIt) {
  const bool tray = GetParam();
  TrayAvailable() = [tray] { return tray; };
  std::vector<std::tuple<std::string, std::string, QSystemTrayIcon::MessageIcon>> balloons;
  TrayBalloon() = [&](QSystemTrayIcon&, const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon) {
    balloons.emplace_back(title.toStdString(), text.toStdString(), icon);
  };
  WriteIni("StayInTrayAtRun=1\r\n");
  Tveltrad_form& form = Start();
  auto* alert = form.findChild<StatusField*>(QStringLiteral("StatusAlert"));
  ASSERT_NE(alert, nullptr);
  const std::string lost = "received lines are being lost: 3 dropped by the kernel";
  form.Core().TellTrouble(Trouble{TroubleLevel::Warning, lost});
  if (tray) {
    ASSERT_EQ(balloons.size(), 2U);
    EXPECT_EQ(std::get<0>(balloons[0]), "veltrad");
    EXPECT_EQ(std::get<1>(balloons[0]).rfind("not receiving: ", 0), 0U) << std::get<1>(balloons[0]);
    EXPECT_EQ(std::get<2>(balloons[0]), QSystemTrayIcon::Critical);
    EXPECT_EQ(balloons[1], std::tuple("veltrad", lost, QSystemTrayIcon::Warning));
    EXPECT_FALSE(alert->isVisibleTo(&form));
  } else {
    EXPECT_TRUE(balloons.empty());
    EXPECT_TRUE(alert->isVisibleTo(&form));
    EXPECT_EQ(alert->FullText().toStdString(), "veltrad: " + lost);
    // The tooltip: the time it was told, then the text.
    const std::string tip = alert->toolTip().toStdString();
    EXPECT_NE(tip.find(" veltrad: " + lost), std::string::npos) << tip;
    EXPECT_EQ(tip.rfind("20", 0), 0U) << tip;
  }
}

INSTANTIATE_TEST_SUITE_P(Tray, TroubleFallbackTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tray" : "NoTray"; });

}  // namespace
