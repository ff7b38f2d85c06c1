#include "receiver/receiver_form.h"

#include <cstring>
#include <string>
#include <utility>

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTimer>

#include "common/error_text.h"
#include "common/form_style.h"
#include "common/names.h"
#include "platform/message_box.h"
#include "platform/window_messages.h"

namespace {

void ShowMessage(std::string text) {
  platform::ShowMessageBox({names::kReceiverCaption, std::move(text)});
}

}  // namespace

Tveltrad_rp_form::Tveltrad_rp_form(std::string iniFile, QWidget* parent)
    : QMainWindow(parent), iniFile_(std::move(iniFile)) {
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

  FormCreate();

  auto onMessage = [this](std::uint32_t msg, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
    return msg == WM_UDPRecv_Close ? WMUDPRecvClose() : 0;
  };
  // A hidden window stays hidden when another start asks for it.
  auto onForeground = [this] {
    if (isVisible()) {
      raise();
      activateWindow();
    }
  };
  if (platform::Error err = endpoint_.Listen(names::kReceiverClass, names::kReceiverCaption, onMessage, onForeground);
      !err.ok()) {
    // Nobody can find or close this window by message then; File > Exit still works.
    qWarning("veltrad_rp: the window cannot be found by others: %s", std::strerror(err.code()));
  }
}

Tveltrad_rp_form::~Tveltrad_rp_form() {
  // The listener goes first: no datagram may reach a core that is being destroyed.
  IdUDPServer1.reset();
}

void Tveltrad_rp_form::FormCreate() {
  CloseFlag = false;
  FirstActivate = true;
  settings_ = LoadReceiverSettings(iniFile_);
  ApplyWindowSettings();
  trace_ = std::make_unique<ReceiverTrace>(settings_.DebugLogMode, settings_.DebugDisplayLinesMax, Memo1);
  core_ = std::make_unique<ReceiverCore>(settings_.ForthRun != 0, *trace_, [this] { SendAsyncProc(); });
  WritePrivateProfile();
  // The window carries the task-bar entry itself, so hiding it (Timer1Timer)
  // takes the entry away too; nothing else to hide here.
}

void Tveltrad_rp_form::ApplyWindowSettings() {
  move(settings_.Left, settings_.Top);
  resize(settings_.Width, settings_.Height);
  setWindowState(WindowStateFromSetting(settings_.WindowState));
}

void Tveltrad_rp_form::FormActivate() {
  if (!FirstActivate) return;
  FirstActivate = false;

  core_->ConnectToServer();
  const std::optional<std::uint16_t> port = core_->ListenPort();
  if (!port) {
    // Without the ring there is nothing to receive into: no port is bound.
    ShowMessage(kRingMessage);
    return;
  }
  auto listener = std::make_unique<platform::UdpListener>();
  const platform::Error err = listener->Start(*port, [this](const platform::UdpListener::Datagram& datagram) {
    IdUDPServer1UDPRead(datagram);
  });
  if (!err.ok()) {
    ShowMessage("Cannot listen on UDP port " + std::to_string(*port) + ": " + GetErrorText(err.code()));
    return;
  }
  IdUDPServer1 = std::move(listener);

  if (settings_.FormHide != 0) {
    Timer1->start();
    // Looked up anew, also in stand-alone mode: the server gets the front place back.
    platform::Window server;
    if (platform::FindWindow(names::kServerClass, names::kServerCaption, server).ok()) {
      // Only the window order is lost if this fails: a server that has gone
      // shows in the next SendMessageCallback trace.
      [[maybe_unused]] const platform::Error ignored = platform::SetForegroundWindow(server);
    }
  }
}

void Tveltrad_rp_form::Timer1Timer() {
  // The timer repeats every millisecond until it is stopped, so returning here is enough to try
  // again.
  if (!isVisible()) return;  // not shown yet: the next tick tries again
  setWindowState(Qt::WindowMinimized);
  hide();
  Timer1->stop();
}

void Tveltrad_rp_form::FormCloseQuery(bool& CanClose) {
  if (!CloseFlag) {
    CanClose = false;
    return;
  }
  // The listener stops before the ring goes, so no datagram reaches an unmapped ring.
  if (IdUDPServer1) {
    TraceDrops();
    IdUDPServer1.reset();
  }
  if (core_->ringMapped()) {
    if (int err = core_->ReleaseRing(); err != 0) ShowMessage(GetErrorText(err));
  }
  WritePrivateProfile();
  CanClose = true;
}

void Tveltrad_rp_form::TraceDrops() {
  if (!trace_->on()) return;
  trace_->DebugLog("Datagrams dropped by the socket: " + std::to_string(IdUDPServer1->kernel_drops()) + "\r\n");
  if (!core_->standAlone()) {
    trace_->DebugLog("Lines dropped because the ring was full: " + std::to_string(core_->droppedLines()) + "\r\n");
  }
}

platform::LRESULT Tveltrad_rp_form::WMUDPRecvClose() {
  Exit1Click();  // the server's close is the user's File > Exit
  return 0;
}

void Tveltrad_rp_form::Exit1Click() {
  CloseFlag = true;
  close();
}

void Tveltrad_rp_form::SendAsyncProc() { trace_->DebugLog("SendAsyncProc: OK\r\n"); }

void Tveltrad_rp_form::IdUDPServer1UDPRead(const platform::UdpListener::Datagram& datagram) {
  core_->HandleDatagram(datagram.address, datagram.data);
}

void Tveltrad_rp_form::WritePrivateProfile() {
  if (isMinimized()) {
    settings_.WindowState = 1;
  } else if (isMaximized()) {
    settings_.WindowState = 2;
  } else {
    settings_.WindowState = 0;
    settings_.Top = y();
    settings_.Left = x();
    settings_.Height = height();
    settings_.Width = width();
  }
  // A settings file that cannot be written keeps its old values; the
  // receiver has nobody to tell and works on.
  SaveReceiverSettings(settings_, iniFile_);
}

void Tveltrad_rp_form::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // The event also comes when the window loses activation, hence the second test.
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
  emit closed();
}
