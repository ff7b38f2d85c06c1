#include "receiver/receiver.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "common/error_text.h"
#include "common/listen_failure.h"
#include "common/names.h"
#include "common/single_instance.h"
#include "platform/executable_path.h"
#include "platform/report.h"
#include "platform/window_messages.h"

namespace receiver {

namespace {

// The receiver's own path, for the hint that names it; its bare name when the
// path cannot be read.
std::string ReceiverPath() {
  std::string path;
  if (platform::Error err = platform::ExecutablePath(path); !err.ok()) {
    platform::ReportError("own path unknown", err);
    return names::kReceiverExecutable;
  }
  return path;
}

}  // namespace

Receiver::Receiver(std::string iniFile, ServerWatchOptions watch) : iniFile_(std::move(iniFile)), watch_(watch) {
  serverWatch_.setInterval(watch_.interval);
  QObject::connect(&serverWatch_, &QTimer::timeout, &serverWatch_, [this] { CheckServerWindow(); });
  countersTimer_.setInterval(kCountersInterval);
  QObject::connect(&countersTimer_, &QTimer::timeout, &countersTimer_, [this] { ReportCounters(); });
}

Receiver::~Receiver() { listener_.reset(); }

void Receiver::Start() {
  exitRequested_ = false;
  exitStatus_ = receiver_exit::kNormal;
  settings_ = LoadReceiverSettings(iniFile_);
  trace_ = std::make_unique<DebugTrace>(settings_.DebugLogMode);
  trace_->SetWindow([this](std::string_view text) {
    if (view_.showTrace) view_.showTrace(text);
  });
  link_ = std::make_unique<RingConnection>(settings_.ForthRun != 0, *trace_,
                                           [this] { trace_->DebugLog("SendAsyncProc: OK\r\n"); });

  auto onMessage = [this](std::uint32_t msg, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
    // The server's close is the user's File > Exit.
    if (msg == WM_UDPRecv_Close && view_.exit) view_.exit();
    return 0;
  };
  auto onForeground = [this] {
    if (view_.comeForward) view_.comeForward();
  };
  if (platform::Error err = endpoint_.Listen(names::kReceiverClass, names::kReceiverCaption, onMessage, onForeground);
      !err.ok()) {
    // Nobody can find or close this window by message then; File > Exit still works.
    platform::ReportError("the window cannot be found by others", err);
  }
}

void Receiver::SaveSettings(const shell::WindowPlacement& placement) {
  settings_.Placement = placement;
  // A settings file that cannot be written keeps its old values; the
  // receiver works on and says so only on stderr: it has no one else to tell.
  if (platform::Error err = SaveReceiverSettings(settings_, iniFile_); !err.ok()) {
    platform::ReportError(iniFile_, err);
  }
}

bool Receiver::Activate() {
  link_->ConnectToServer();
  const std::optional<std::uint16_t> port = link_->ListenPort();
  if (!port) {
    // Without the ring there is nothing to receive into: no port is bound,
    // and staying would only hold the window's name.
    Show(kRingMessage, true);
    End(receiver_exit::kNoRing);
    return false;
  }
  auto listener = std::make_unique<platform::UdpListener>();
  const platform::Error err = listener->Start(*port, [this](const platform::UdpListener::Datagram& datagram) {
    link_->HandleDatagram(datagram.sender, datagram.data);
  });
  if (!err.ok()) {
    // A server that started this receiver learns the error from the exit
    // status and tells the user itself; a stand-alone receiver has no one to
    // do that for it.
    if (link_->standAlone()) Show(ListenFailureText(*port, err.code(), ReceiverPath()), true);
    End(receiver_exit::ListenExitCode(err.code()));
    return false;
  }
  if (!listener->dual_stack()) trace_->DebugLog("IPv6 not available: listening on IPv4 only\r\n");
  listener_ = std::move(listener);
  if (!link_->standAlone()) {
    serverMisses_ = 0;
    serverWatch_.start();
    // At once, so that the server can say it listens.
    ReportCounters();
    countersTimer_.start();
  }
  return true;
}

void Receiver::CheckServerWindow() {
  platform::Window server;
  const platform::Error err = platform::FindWindow(names::kServerClass, names::kServerCaption, server);
  // EAGAIN: the window's queue of connections is full, so its owner lives
  // but is busy; only a window that is not there counts as a miss.
  if (err.ok() || err.code() == EAGAIN) {
    serverMisses_ = 0;
    return;
  }
  if (++serverMisses_ < watch_.missesToEnd) return;
  serverWatch_.stop();
  countersTimer_.stop();
  platform::ReportText("the server's window is gone; the receiver ends");
  End(receiver_exit::kNormal);
}

void Receiver::GiveServerTheFront() {
  // Looked up anew, also in stand-alone mode.
  shell::BringRunningInstanceForward(names::kServerClass, names::kServerCaption);
}

bool Receiver::Close(const shell::WindowPlacement& placement) {
  if (!exitRequested_) return false;
  serverWatch_.stop();
  countersTimer_.stop();
  // The listener stops before the ring goes, so no datagram reaches an unmapped ring.
  if (listener_) {
    TraceDrops();
    listener_.reset();
  }
  if (link_->ringMapped()) {
    if (platform::Error err = link_->ReleaseRing(); !err.ok()) Show(GetErrorText(err.code()));
  }
  SaveSettings(placement);
  return true;
}

void Receiver::TraceDrops() {
  if (!trace_->on()) return;
  trace_->DebugLog("Datagrams dropped by the socket: " + std::to_string(listener_->kernel_drops()) + "\r\n");
  if (!link_->standAlone()) {
    trace_->DebugLog("Lines dropped because the ring was full: " + std::to_string(link_->droppedLines()) + "\r\n");
  }
}

void Receiver::ReportCounters() {
  if (listener_) link_->ReportCounters(listener_->kernel_drops(), listener_->cut_datagrams(), listener_->port());
}

void Receiver::Show(std::string text, bool toStderr) {
  if (view_.showMessage) view_.showMessage(text, toStderr);
}

void Receiver::End(int exitStatus) {
  exitStatus_ = exitStatus;
  if (view_.exit) view_.exit();
}

}  // namespace receiver
