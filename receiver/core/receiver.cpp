#include "receiver/core/receiver.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "common/error_text.h"
#include "common/names.h"
#include "common/single_instance.h"
#include "common/syslog/forward_error.h"
#include "common/syslog/listen_failure.h"
#include "platform/executable_path.h"
#include "platform/report.h"
#include "platform/window_messages.h"
#include "receiver/tls/tls_files.h"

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

Receiver::~Receiver() {
  tcp_.reset();
  tls_.reset();
  listener_.reset();
  forwarder_.reset();
}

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
  link_->SetNotifyGather(kNotifyGather);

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
  link_->SetSpool(spoolOptions_);
  link_->ConnectToServer();
  const std::optional<std::uint16_t> port = link_->ListenPort();
  if (!port) {
    // Without the ring there is nothing to receive into: no port is bound,
    // and staying would only hold the window's name.
    Show(std::string(kRingMessage) + "\n" + link_->ringFailure(), true);
    End(receiver_exit::kNoRing);
    return false;
  }
  // Before the first datagram, so that none goes unforwarded.
  StartForwarding();
  auto listener = std::make_unique<platform::UdpListener>();
  listener->SetNoRestWhenQuiet(true);
  // A datagram's line names the ring's PortNumber, read for every line as the
  // server set it (514 stand-alone); without a ring nothing is stored anyway.
  const platform::Error err =
      listener->Start(*port, [this, listened = *port](const platform::UdpListener::Datagram& datagram) {
        Store(datagram.sender, datagram.data, link_->ListenPort().value_or(listened));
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
  StartStreams();
  if (!link_->standAlone()) {
    orphaned_ = false;
    serverWatch_.start();
    // At once, so that the server can say it listens.
    ReportCounters();
    countersTimer_.start();
  }
  return true;
}

void Receiver::CheckServerWindow() {
  if (link_->ServerWindowUsable()) return;
  if (!orphaned_) BecomeOrphan();
  platform::Window server;
  const platform::Error err = platform::FindWindow(names::kServerClass, names::kServerCaption, server);
  if (err.ok()) {
    Attach(std::move(server));
    return;
  }
  // A ring whose name was removed (the runtime folder cleared, a new ring
  // made in its place) can be found by no server: receiving into it would
  // only hold the port.
  if (!link_->RingStillNamed()) {
    serverWatch_.stop();
    const std::size_t waiting = link_->WaitingBytes();
    platform::ReportText(
        "the receive ring was removed while no veltrad ran" +
        (waiting != 0 ? "; " + std::to_string(waiting) + " bytes of lines in it are lost" : std::string()) +
        "; the receiver ends");
    if (trace_->on()) trace_->DebugLog("Orphaned receiver's ring removed: ends\r\n");
    End(receiver_exit::kNormal);
    return;
  }
  // EAGAIN: a window whose queue of connections is full has an owner that
  // lives but is busy; it is looked up again next time. Meanwhile the orphan
  // goes on while it loses nothing.
  const std::uint64_t lost = LostLines() - droppedWhenOrphaned_;
  if (lost == 0) return;
  serverWatch_.stop();
  platform::ReportText(std::to_string(lost) + " lines received while no veltrad ran were lost: the receive ring " +
                       (link_->Spool() != nullptr ? "and the overflow spool were full" : "was full") +
                       "; the receiver ends");
  if (trace_->on()) trace_->DebugLog("Orphaned receiver lost " + std::to_string(lost) + " lines: ends\r\n");
  End(receiver_exit::kOrphanLost);
}

void Receiver::BecomeOrphan() {
  orphaned_ = true;
  droppedWhenOrphaned_ = LostLines();
  countersTimer_.stop();
  link_->DetachFromServer();
  platform::ReportText("the server's window is gone; the receiver keeps receiving and waits for the next veltrad");
  if (trace_->on()) trace_->DebugLog("Server window gone: orphaned\r\n");
}

void Receiver::Attach(platform::Window server) {
  orphaned_ = false;
  link_->AttachToServer(std::move(server));
  if (trace_->on()) trace_->DebugLog("Server window found: attached\r\n");
  // At once, so that the new server can say it listens.
  ReportCounters();
  countersTimer_.start();
}

void Receiver::GiveServerTheFront() {
  // Looked up anew, also in stand-alone mode.
  shell::BringRunningInstanceForward(names::kServerClass, names::kServerCaption);
}

bool Receiver::Close(const shell::WindowPlacement& placement) {
  if (!exitRequested_) return false;
  serverWatch_.stop();
  countersTimer_.stop();
  // The listeners stop before the ring goes, so no line reaches an unmapped
  // ring; a stream's message under way at its close is kept.
  tcp_.reset();
  tls_.reset();
  if (listener_) {
    TraceDrops();
    listener_.reset();
  }
  CloseForwarding();
  ReportSpoolLosses();
  if (link_->ringMapped()) {
    if (platform::Error err = link_->ReleaseRing(); !err.ok()) Show(GetErrorText(err.code()));
  }
  SaveSettings(placement);
  return true;
}

std::uint64_t Receiver::LostLines() const { return link_->droppedLines() + link_->spoolDroppedLines(); }

void Receiver::ReportSpoolLosses() {
  const std::uint64_t dropped = link_->spoolDroppedLines();
  if (dropped == 0 || std::exchange(spoolLossesReported_, true)) return;
  platform::ReportText(std::to_string(dropped) +
                       " lines received since veltrad_rp started were lost: the receive ring was full and the "
                       "overflow spool full or not writable");
}

void Receiver::TraceDrops() {
  if (!trace_->on()) return;
  trace_->DebugLog("Datagrams dropped by the socket: " + std::to_string(listener_->kernel_drops()) + "\r\n");
  if (!link_->standAlone()) {
    trace_->DebugLog("Lines dropped because the ring was full: " + std::to_string(link_->droppedLines()) + "\r\n");
    if (link_->Spool() != nullptr || link_->spoolDroppedLines() != 0) {
      trace_->DebugLog(
          "Lines dropped because the spool was full or failed: " + std::to_string(link_->spoolDroppedLines()) + "\r\n");
    }
  }
}

void Receiver::StartForwarding() {
  if (!forwardOptions_ || forwarder_) return;
  forwarder_ = std::make_unique<Forwarder>(*forwardOptions_, [this](const std::string& text) {
    if (trace_->on()) trace_->DebugLog(text + "\r\n");
  });
  forwarder_->Start();
  if (forwarder_->counters().state == static_cast<std::uint64_t>(ForwardState::Failed)) {
    platform::ReportText("forwarding to " + forwarder_->Target() + " is off: " + forwarder_->startFailure());
  }
}

void Receiver::CloseForwarding() {
  if (!forwarder_) return;
  if (const std::uint64_t left = forwarder_->Close(); left != 0) {
    // The last failure is why they stayed; without one, a connection that
    // was made means the collector was too slow, and none that the first try
    // had not ended yet.
    const ForwardCounters counters = forwarder_->counters();
    const bool connected = counters.state == static_cast<std::uint64_t>(ForwardState::Connected);
    platform::ReportText(std::to_string(left) + " messages not forwarded to " + forwarder_->Target() +
                         (counters.error != 0 ? ": the last try failed: " + ForwardErrorWords(counters.error)
                          : connected         ? ": the collector did not take them before the close"
                                              : ": no connection to the collector was made before the close"));
  }
  if (const std::uint64_t dropped = forwarder_->overflowDropped(); dropped != 0) {
    platform::ReportText(std::to_string(dropped) + " messages were not forwarded to " + forwarder_->Target() +
                         ": dropped since veltrad_rp started, its queue was full");
  }
  forwarder_.reset();
}

void Receiver::ReportCounters() {
  if (!listener_) return;
  std::vector<std::pair<ReceiverCounter, std::uint64_t>> streams;
  const auto add = [&streams](const StreamListener* listener, std::optional<std::uint16_t> port, int state,
                              ReceiverCounter first) {
    if (!port) return;
    const StreamListener::Counters c = listener != nullptr ? listener->counters() : StreamListener::Counters{};
    const auto at = [first](int offset) { return static_cast<ReceiverCounter>(static_cast<int>(first) + offset); };
    streams.insert(streams.end(), {{at(0), *port},
                                   {at(1), static_cast<std::uint64_t>(state)},
                                   {at(2), c.open},
                                   {at(3), c.messages},
                                   {at(4), c.refused},
                                   {at(5), c.idleClosed}});
    if (first == ReceiverCounter::TlsPort) {
      streams.push_back({ReceiverCounter::TlsHandshakeFailed, c.handshakeFailed});
      streams.push_back({ReceiverCounter::TlsHandshakeError, static_cast<std::uint64_t>(c.handshakeError)});
    }
  };
  add(tcp_.get(), streams_.tcpPort, tcpState_, ReceiverCounter::TcpPort);
  add(tls_.get(), streams_.tlsPort, tlsState_, ReceiverCounter::TlsPort);
  if (forwarder_) {
    const ForwardCounters f = forwarder_->counters();
    streams.insert(streams.end(), {{ReceiverCounter::ForwardState, f.state},
                                   {ReceiverCounter::ForwardError, static_cast<std::uint64_t>(f.error)},
                                   {ReceiverCounter::ForwardQueued, f.queued},
                                   {ReceiverCounter::ForwardQueueMax, f.queueMax},
                                   {ReceiverCounter::ForwardSent, f.sent},
                                   {ReceiverCounter::ForwardDropped, f.dropped}});
    if (f.diskMax != 0) {
      streams.insert(streams.end(), {{ReceiverCounter::ForwardDiskQueued, f.diskQueued},
                                     {ReceiverCounter::ForwardDiskMax, f.diskMax},
                                     {ReceiverCounter::ForwardDiskError, static_cast<std::uint64_t>(f.diskError)}});
    }
  }
  link_->ReportCounters(listener_->kernel_drops(), listener_->cut_datagrams(), listener_->port(), streams);
}

void Receiver::StartStreams() {
  if (streams_.tcpPort) tcp_ = StartStream(false, *streams_.tcpPort, tcpState_);
  if (streams_.tlsPort) tls_ = StartStream(true, *streams_.tlsPort, tlsState_);
}

std::unique_ptr<StreamListener> Receiver::StartStream(bool tls, std::uint16_t port, int& state) {
  const std::string name = tls ? "TLS" : "TCP";
  const auto fail = [&](const platform::Error& err) -> std::unique_ptr<StreamListener> {
    state = err.code();
    const std::string why = DescribeTlsError(err);
    platform::ReportFailure(name + " port " + std::to_string(port) + " not listened on", why);
    if (trace_->on()) trace_->DebugLog(name + " listen port " + std::to_string(port) + ": " + why + "\r\n");
    return nullptr;
  };
  std::optional<QSslConfiguration> config;
  if (tls) {
    QSslConfiguration made;
    const TlsFiles files{.certFile = streams_.tlsCert, .keyFile = streams_.tlsKey, .caFile = streams_.tlsCa};
    if (platform::Error err = MakeTlsConfiguration(TlsRole::Server, files, made); !err.ok()) return fail(err);
    config = made;
  }
  auto listener = std::make_unique<StreamListener>(
      [this, port](const IpAddress& sender, std::span<const unsigned char> message) { Store(sender, message, port); },
      streams_.limits, config,
      [this, name](const std::string& text) {
        if (trace_->on()) trace_->DebugLog(name + " " + text + "\r\n");
      });
  // A full ring holds the senders back rather than losing their lines.
  listener->SetRoom([this] { return link_->Room(); });
  if (platform::Error err = listener->Listen(port); !err.ok()) return fail(err);
  state = 0;
  if (trace_->on()) trace_->DebugLog(name + " listen port " + std::to_string(port) + ": OK\r\n");
  return listener;
}

void Receiver::Store(const IpAddress& sender, std::span<const unsigned char> message, std::uint16_t port) {
  link_->Store(sender, message, port);
  if (forwarder_) forwarder_->Forward(sender, message);
}

void Receiver::Show(std::string text, bool toStderr) {
  if (view_.showMessage) view_.showMessage(text, toStderr);
}

void Receiver::End(int exitStatus) {
  exitStatus_ = exitStatus;
  if (view_.exit) view_.exit();
}

}  // namespace receiver
