/*
 * Runs the log server's main window, from reading the settings to the last flush. Construction
 * builds the widgets, makes the window findable, opens the ring and starts the receiver, in that
 * order. FIFO messages then go to the engine, and TMonDisp, built on the engine's event and
 * display text, hands text back for Memo1. A timer drives the engine and records the window's
 * place in settings_, which the engine, the setup form and the close path share. Every way of
 * closing ends in closeEvent, where FormCloseQuery either hides the window to the tray or shuts
 * everything down.
 */
#include "server/main_form.h"

#include <cstdio>
#include <exception>
#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTextCursor>
#include <QTimer>

#include "common/about_form.h"
#include "common/names.h"
#include "platform/message_box.h"
#include "platform/report.h"
#include "server/debug_form.h"
#include "common/memo_update.h"
#include "server/receiver_control.h"
#include "server/server_fonts.h"
#include "server/setup_form.h"

namespace {

// The mouse message that the tray icon would have reported for an activation.
std::int64_t TrayMouseMessage(QSystemTrayIcon::ActivationReason reason) {
  // TaskTrayIconMessage acts on WM_LBUTTONDOWN alone, so the other values, and the 0 for an
  // unlisted reason, do nothing there.
  switch (reason) {
    case QSystemTrayIcon::Trigger: return WM_LBUTTONDOWN;
    case QSystemTrayIcon::DoubleClick: return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Context: return WM_RBUTTONDOWN;
    case QSystemTrayIcon::MiddleClick: return WM_MBUTTONDOWN;
    default: return 0;
  }
}

QString Text(const char* s) { return QString::fromUtf8(s); }

}  // namespace

Tveltrad_form::Tveltrad_form(std::string iniPath, std::string executableFolder, QWidget* parent)
    : QMainWindow(parent),
      iniPath_(std::move(iniPath)),
      executableFolder_(std::move(executableFolder)),
      engine_(settings_, trace_) {
  // The widgets come before FormCreate, which already uses them: SetTrayMode relabels Exit1 and
  // shows or hides trayIcon_.
  BuildLayout();
  // The receiver refuses to run unless it finds this window, so the window
  // must be findable before the receiver is started.
  if (platform::Error err = endpoint_.Listen(
          names::kServerClass, names::kServerCaption,
          [this](std::uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) {
            return OnWindowMessage(msg, wParam, lParam);
          },
          [this] {
            // A window hidden in the tray stays hidden here; WM_ShowMainForm brings it back, as
            // WMShowMainForm does not ask whether it is visible.
            if (isVisible()) BringForward();
          });
      !err.ok()) {
    // Start-up goes on after this failure.
    platform::ReportError("the window cannot be found by other programs", err.code());
  }
  FormCreate();
  Timer1->start();
}

Tveltrad_form::~Tveltrad_form() {
  // No message may reach the engine once the ring goes.
  endpoint_.Close();
  // Goes while Memo1 still exists: its callback appends there, and Qt deletes the child widgets
  // only after this body has run.
  monDisp_.reset();
  if (settings_.DebugLogFinish != 0 && settings_.DebugLogMode == 2) trace_.DebugLog("FormDestroy\r\n");
  ring_.Release(settings_, trace_);
}

void Tveltrad_form::BuildLayout() {
  setObjectName(Text("veltrad_form"));
  setWindowTitle(Text(names::kServerCaption));
  setFont(FormFont());
  const QIcon icon(Text(":/veltrad/veltrad.png"));
  // The About dialog shows the program's icon.
  QApplication::setWindowIcon(icon);
  setWindowIcon(icon);

  QMenu* file1 = menuBar()->addMenu(Text("&File"));
  file1->setObjectName(Text("File1"));
  Exit1 = file1->addAction(Text("E&xit"), this, &Tveltrad_form::Exit1Click);
  Exit1->setObjectName(Text("Exit1"));
  QMenu* setup1 = menuBar()->addMenu(Text("&Setup"));
  setup1->setObjectName(Text("Setup1"));
  Setup2 = setup1->addAction(Text("&Setup"), this, &Tveltrad_form::Setup2Click);
  Setup2->setObjectName(Text("Setup2"));
  QMenu* about1 = menuBar()->addMenu(Text("&About"));
  about1->setObjectName(Text("About1"));
  About2 = about1->addAction(Text("&About"), this, &Tveltrad_form::About2Click);
  About2->setObjectName(Text("About2"));

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(Text("Memo1"));
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Otherwise edits made by the program would be kept for undo too, and that history would grow
  // with the log.
  Memo1->setUndoRedoEnabled(false);
  Memo1->setFont(FixedFont());
  setCentralWidget(Memo1);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(Text("PopupMenu1"));
  Open1 = PopupMenu1->addAction(Text("&Open"), this, &Tveltrad_form::Open1Click);
  Open1->setObjectName(Text("Open1"));

  Timer1 = new QTimer(this);
  Timer1->setObjectName(Text("Timer1"));
  Timer1->setInterval(200);
  connect(Timer1, &QTimer::timeout, this, &Tveltrad_form::Timer1Timer);

  // No context menu on the icon: only a left button press opens PopupMenu1.
  trayIcon_ = new QSystemTrayIcon(icon, this);
  trayIcon_->setToolTip(Text("Left Click to Open"));
  connect(trayIcon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { TaskTrayIconMessage(TrayMouseMessage(reason)); });
}

// Leaves ringReady_ unset when the ring cannot be opened; the caller has to check that before it
// goes on. The settings come first because every later step reads them.
void Tveltrad_form::FormCreate() {
  firstActivate_ = true;
  settings_ = ReadServerSettings(iniPath_, executableFolder_);
  // The virtual geometry spans all screens of the desktop, so a place on a second monitor counts
  // as well. Without a primary screen the stored place is used as it was read.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->virtualGeometry();
    BringOnScreen(settings_, desktop.width(), desktop.height());
  }
  // The stored position is the frame's, the size the window's inside it: the
  // timer reads them back the same way, so a window never creeps or grows.
  move(settings_.Left, settings_.Top);
  resize(settings_.Width, settings_.Height);
  trace_.SetMode(settings_.DebugLogMode);
  if (int err = WritePrivateProfile(settings_, true, iniPath_); err != 0) platform::ReportError(iniPath_, err);
  engine_.Log().Start();

  SetTrayMode(settings_.StayInTrayAtRun);
  if (settings_.StayInTrayAtRun != 0) {
    // Start-up in the tray: the starter of the program must not show the window after
    // construction.
    showMainForm_ = false;
    HideToTray();
  }

  monDisp_ = std::make_unique<TMonDisp>(engine_.FifoEvent(), engine_.DispText(), trace_, settings_,
                                        [this](const std::string& text) {
                                          // The limit is read at each call, so a changed
                                          // LogDisplayLinesMax counts from the next text.
                                          AppendToMemo(*Memo1, text, settings_.LogDisplayLinesMax);
                                        });

  std::string failure;
  if (ring_.Open(settings_, trace_, failure) != 0) {
    // Without the ring nothing can be received: say so and end rather than
    // show a window that stays empty.
    QString text = Text(failure.c_str()).trimmed();
    text += Text("\nveltrad cannot receive without it and ends.");
    platform::ShowMessageBox({names::kServerCaption, text.toStdString(), platform::MessageBoxIcon::Critical});
    return;
  }
  // The ring is attached before the receiver starts, because a WM_FIFOMessage is passed straight
  // on to the engine.
  engine_.AttachRing(ring_.Fifo());
  ringReady_ = true;
  StartReceiver(settings_, trace_);
}

// Call once, after the ring is ready. Until then DebugForm may be null, which FormActivate checks
// for.
void Tveltrad_form::CreateOtherForms() {
  DebugForm = new TDebugForm(settings_.DebugDisplayLinesMax, [this] { return wmQueryEndSessionFlag_; }, this);
  // Set only after DebugForm exists, since the callback uses the pointer unchecked.
  trace_.SetWindow([this](std::string_view line) { DebugForm->AddTraceLine(line); });
  // The callback lets the setup form switch the tray icon and the Exit1 label while the program
  // runs.
  SetupForm1 = new TSetupForm1(settings_, iniPath_, [this](std::uint8_t mode) { SetTrayMode(mode); }, this);
  AboutForm = new TAboutForm(this);
}

void Tveltrad_form::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The first time the user sees the window counts as its first activation:
  // where no window manager activates windows, activation may never come.
  if (firstActivate_) QTimer::singleShot(0, this, &Tveltrad_form::FormActivate);
}

void Tveltrad_form::FormActivate() {
  // Several shows may each queue a call before the first one runs; the flag lets only one take
  // effect.
  if (!firstActivate_) return;
  firstActivate_ = false;
  setWindowState(WindowStateFromSetting(settings_.WindowState));
  if (settings_.DebugLogMode == 1 && DebugForm != nullptr) DebugForm->show();
}

// Only a granted close removes the tray icon and emits closed(); one that merely hid the window is
// ignored, so the program keeps running.
void Tveltrad_form::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  FormCloseQuery(canClose);
  if (!canClose) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
  emit closed();
}

// Decides whether a close is real. With the tray icon live and no end of session, Exit only hides
// the window and CanClose becomes false. After WMQueryEndSession or Interrupt the flag is set, so
// the same close takes the other branch and shuts down.
void Tveltrad_form::FormCloseQuery(bool& CanClose) {
  const bool traces = settings_.DebugLogCloseQuery != 0;
  if (traces) {
    trace_.DebugLog(std::string("IsLiveTaskTray: ") + (isLiveTaskTray_ ? "1" : "0") + "\r\n");
    trace_.DebugLog(std::string("WMQueryEndSessionFlag: ") + (wmQueryEndSessionFlag_ ? "1" : "0") + "\r\n");
  }
  if (isLiveTaskTray_ && !wmQueryEndSessionFlag_) {
    HideToTray();
    CanClose = false;
  } else {
    // The receiver first: once it has answered it appends nothing more, so
    // the flush below takes everything it received.
    if (!closedForReal_) CloseReceiver(settings_, trace_);
    try {
      engine_.FinalFlush();
    } catch (const std::exception& e) {
      // What stays in the ring is lost; the settings are still saved.
      std::fprintf(stderr, "veltrad: final flush: %s\n", e.what());
    }
    // A maximized or minimized window leaves a bit after the mask and gives false; a full-screen
    // one still counts as normal.
    const bool windowIsNormal = (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) == 0;
    if (int err = WritePrivateProfile(settings_, windowIsNormal, iniPath_); err != 0) platform::ReportError(iniPath_, err);
    if (!closedForReal_) {
      // Terminate comes before the event is set, so that a wait on the event ends with the request
      // already made.
      monDisp_->Terminate();
      engine_.FifoEvent().Set();
    }
    // A further close skips stopping the receiver and the display, but flushes and saves again.
    closedForReal_ = true;
    CanClose = true;
  }
  if (traces) trace_.DebugLog(std::string("CanClose: ") + (CanClose ? "1" : "0") + "\r\n");
}

void Tveltrad_form::FormClose() { DeleteTrayIcon(); }

// Goes through closeEvent like the window's own close button, so in tray mode it only hides the
// window.
void Tveltrad_form::Exit1Click() { close(); }

void Tveltrad_form::Setup2Click() {
  // The same dialog object is used each time, so it is filled afresh from the settings before it
  // opens.
  SetupForm1->LoadSettings();
  SetupForm1->exec();
}

void Tveltrad_form::About2Click() {
  AboutForm->Fill(QString::fromLatin1(about::kServerProgram), QString::fromLatin1(about::kServerReleaseDate));
  AboutForm->exec();
}

void Tveltrad_form::Open1Click() { BringForward(); }

void Tveltrad_form::WMShowMainForm() { BringForward(); }

void Tveltrad_form::BringForward() {
  show();
  // Clears only the minimized bit, so a window that was maximized before comes back maximized.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
  QTextCursor caret = Memo1->textCursor();
  // Moves the anchor along with the caret, so a selection in the log is dropped.
  caret.movePosition(QTextCursor::End);
  Memo1->setTextCursor(caret);
}

void Tveltrad_form::WMQueryEndSession() {
  if (settings_.DebugLogFinish != 0 && settings_.DebugLogMode == 2) trace_.DebugLog("WMQueryEndSession\r\n");
  // Must be set before close(), which runs FormCloseQuery before it returns; otherwise a live tray
  // icon would turn the request into hiding.
  wmQueryEndSessionFlag_ = true;
  close();
}

void Tveltrad_form::Interrupt() {
  wmQueryEndSessionFlag_ = true;
  close();
}

void Tveltrad_form::TaskTrayIconMessage(std::int64_t lParam) {
  if (lParam != WM_LBUTTONDOWN) return;
  // Taken before the window is raised, so the menu opens where the click was.
  const QPoint at = QCursor::pos();
  // A hidden window is not shown by the click; that is left to the menu's Open.
  if (isVisible()) {
    raise();
    activateWindow();
  }
  PopupMenu1->popup(at);
}

platform::LRESULT Tveltrad_form::OnWindowMessage(std::uint32_t msg, platform::WPARAM wParam,
                                                  platform::LPARAM lParam) {
  if (msg == WM_FIFOMessage) {
    engine_.WMFIFOMessage(wParam, static_cast<std::uint64_t>(lParam));
  } else if (msg == WM_ShowMainForm) {
    WMShowMainForm();
  }
  return 0;
}

void Tveltrad_form::Timer1Timer() {
  const Qt::WindowStates state = windowState();
  settings_.WindowState = WindowStateSetting(state);
  // In any other state the last recorded place is kept. A window recorded at Left 100 and then
  // maximized still has 100 in settings_ when they are saved.
  if (settings_.WindowState == 0) {
    settings_.Top = y();
    settings_.Height = height();
    settings_.Left = x();
    settings_.Width = width();
  }
  engine_.Timer1Timer();
}

void Tveltrad_form::AddTrayIcon() {
  if (isLiveTaskTray_) return;
  // Where the desktop has no tray this shows nothing; the window behaves the same.
  trayIcon_->show();
  // Set even where no tray exists, so a close hides the window there too; a second start of the
  // program can show it again.
  isLiveTaskTray_ = true;
}

void Tveltrad_form::DeleteTrayIcon() {
  if (!isLiveTaskTray_) return;
  trayIcon_->hide();
  isLiveTaskTray_ = false;
}

// Also makes the icon live when the tray mode had not, so the hidden window keeps a way back.
void Tveltrad_form::HideToTray() {
  AddTrayIcon();
  hide();
}

void Tveltrad_form::SetTrayMode(std::uint8_t mode) {
  // The label tells what Exit1Click will do: with the icon live it only hides the window, without
  // it the program ends.
  if (mode == 1) {
    Exit1->setText(Text("&Close"));
    AddTrayIcon();
  } else {
    Exit1->setText(Text("E&xit"));
    DeleteTrayIcon();
  }
}
