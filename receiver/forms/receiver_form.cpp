/*
 * Builds the receiver's window in code and connects its events to core_, which does the receiving
 * and decides when the window may close. The constructor makes the widgets and then calls
 * FormCreate, which hands the core its callbacks, starts it and places the window. The first
 * activation starts the core's second stage and, when FormHide is set, the timer that hides the
 * window. Exits asked for by the menu, the server or the core all run through Exit1Click,
 * closeEvent and the core's Close.
 */
#include "receiver/forms/receiver_form.h"

#include <string>
#include <utility>

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTimer>

#include "common/names.h"
#include "common/widgets/form_style.h"
#include "common/widgets/memo_update.h"
#include "common/widgets/window_shell.h"
#include "platform/widgets/message_box.h"

namespace receiver {

Tveltrad_rp_form::Tveltrad_rp_form(std::string iniFile, ServerWatchOptions watch, QWidget* parent)
    : QMainWindow(parent), core_(std::move(iniFile), watch) {
  setObjectName(QStringLiteral("veltrad_rp_form"));
  setWindowTitle(QString::fromLatin1(names::kReceiverCaption));
  setFont(FormFont());

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setCentralWidget(Memo1);
  Memo1->setFocus();

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(1);
  connect(Timer1, &QTimer::timeout, this, &Tveltrad_rp_form::Timer1Timer);

  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  File1 = MainMenu1->addMenu(QStringLiteral("&File"));
  File1->setObjectName(QStringLiteral("File1"));
  Exit1 = File1->addAction(QStringLiteral("E&xit"));
  Exit1->setObjectName(QStringLiteral("Exit1"));
  connect(Exit1, &QAction::triggered, this, &Tveltrad_rp_form::Exit1Click);

  // Comes last because the core's trace callback writes to Memo1, so the widgets must exist before
  // the core starts.
  FormCreate();
}

// The core ends before the widgets (it is a member): its listener goes first.
Tveltrad_rp_form::~Tveltrad_rp_form() = default;

void Tveltrad_rp_form::FormCreate() {
  FirstActivate = true;
  // The view is set before Start, so the core has its callbacks from its first step on.
  core_.SetView({
      .showTrace = [this](std::string_view text) { AppendToMemo(*Memo1, text, core_.Settings().DebugDisplayLinesMax); },
      .showMessage =
          [](const std::string& text, bool toStderr) {
            platform::ShowMessageBox({.caption = names::kReceiverCaption, .text = text, .toStderr = toStderr});
          },
      .exit = [this] { WMUDPRecvClose(); },
      // A hidden window stays hidden when another start asks for it.
      .comeForward =
          [this] {
            if (isVisible()) {
              raise();
              activateWindow();
            }
          },
  });
  core_.Start();
  const shell::WindowPlacement& placement = core_.Settings().Placement;
  shell::PlaceWindow(*this, placement);
  setWindowState(shell::ToQtState(placement.state));
  WritePrivateProfile();
  // The window carries the task-bar entry itself, so hiding it (Timer1Timer)
  // takes the entry away too; nothing else to hide here.
}

void Tveltrad_rp_form::FormActivate() {
  // The flag is cleared before core_.Activate runs, so an activation change that arrives during
  // that call returns here at once.
  if (!FirstActivate) return;
  FirstActivate = false;
  if (!core_.Activate()) return;
  if (core_.Settings().FormHide != 0) {
    Timer1->start();
    core_.GiveServerTheFront();
  }
}

void Tveltrad_rp_form::Timer1Timer() {
  if (!isVisible()) return;  // not shown yet: the next tick tries again
  setWindowState(Qt::WindowMinimized);
  hide();
  // The timer repeats until this stop; left running, it would hide the window again whenever it
  // was shown.
  Timer1->stop();
}

void Tveltrad_rp_form::FormCloseQuery(bool& CanClose) { CanClose = core_.Close(CurrentPlacement()); }

platform::LRESULT Tveltrad_rp_form::WMUDPRecvClose() {
  Exit1Click();  // the server's close is the user's File > Exit
  return 0;
}

void Tveltrad_rp_form::Exit1Click() {
  // Must precede close(), which delivers closeEvent before it returns, and there the core is asked
  // whether closing is allowed.
  core_.RequestExit();
  close();
}

void Tveltrad_rp_form::WritePrivateProfile() { core_.SaveSettings(CurrentPlacement()); }

shell::WindowPlacement Tveltrad_rp_form::CurrentPlacement() const {
  // CapturePlacement fills in this copy, so the stored settings stay as they are until the core is
  // given the result.
  shell::WindowPlacement placement = core_.Settings().Placement;
  shell::CapturePlacement(*this, placement);
  return placement;
}

void Tveltrad_rp_form::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Qt sends ActivationChange on losing activation too, hence the second test.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void Tveltrad_rp_form::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  FormCloseQuery(canClose);
  if (!canClose) {
    event->ignore();
    return;
  }
  event->accept();
  emit closed(core_.ExitStatus());
}

}  // namespace receiver
