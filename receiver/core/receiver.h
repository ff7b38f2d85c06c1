// receiver::Receiver: veltrad_rp without its window. It owns the settings,
// the debug trace, the link to the server and its ring, the UDP listener and
// the endpoint the server finds the receiver by.
//
// Life:
//   Start()        reads the settings, sets up the trace and the link, and
//                  becomes findable as the receiver's window
//   Activate()     once, at the first activation: finds the server and the
//                  ring and listens on the ring's port (514 stand-alone);
//                  when nothing can be received the receiver is to end
//   (counters)     outside stand-alone mode, while it listens and is not
//                  orphaned: its counters go to the server's window at once
//                  and then every kCountersInterval (WM_ReceiverCounters)
//   (watch)        outside stand-alone mode, while it listens, every
//                  interval: once the server's window is gone (its server
//                  was killed outright and no one closed the receiver), the
//                  receiver is orphaned: it keeps receiving into the ring,
//                  lets go of the gone window, and looks the server's
//                  window up anew; found, it is attached to that window: the
//                  waiting lines are announced and the counters reported at
//                  once. An orphan that loses lines (its dropped count
//                  grows: the ring is full and nobody drains it) ends as by
//                  File > Exit with receiver_exit::kOrphanLost, the count
//                  told on stderr
//   RequestExit()  File > Exit, Ctrl+C or the server's WM_UDPRecv_Close: the
//                  next close is granted; any other close is refused
//   Close()        the granted close: the listeners stop (the drops
//                  traced), forwarding has a last while to send what is
//                  queued (what is left is counted, traced and told on
//                  stderr), the ring is released, the settings saved
// Every end goes through View::exit, the window's File > Exit; why it ended
// is ExitStatus(), the program's exit status (receiver_exit in
// common/names.h), which the server that started it reads.
// The window (Tveltrad_rp_form) builds one, places itself from its settings
// and shows the trace and the messages it reports. Main thread only, with a
// Qt event loop for the listener and the endpoint.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QTimer>

#include "common/names.h"
#include "common/window_placement.h"
#include "platform/udp_listener.h"
#include "platform/window_endpoint.h"
#include "receiver/core/debug_trace.h"
#include "receiver/core/receiver_settings.h"
#include "receiver/core/ring_connection.h"
#include "receiver/core/spool_options.h"
#include "receiver/forward/forward_options.h"
#include "receiver/forward/forwarder.h"
#include "receiver/listen/stream_listener.h"
#include "receiver/listen/stream_options.h"

namespace receiver {

// How the receiver watches the server's window once it listens; tests
// shorten it.
struct ServerWatchOptions {
  std::chrono::milliseconds interval = std::chrono::seconds(1);
};

class Receiver {
 public:
  static constexpr std::chrono::milliseconds kCountersInterval{1'000};
  // The least time between two notifications of the server for a trickle of
  // lines (RingConnection::SetNotifyGather): the display updates no more
  // often than each TMonDisp::kMemoPause (40 ms) all the same.
  static constexpr std::chrono::milliseconds kNotifyGather{40};
  // The texts of the messages that are the receiver's own.
  // The ring's is followed by the failed step on a line of its own.
  static constexpr char kRingMessage[] = "The receive ring of veltrad cannot be opened.";

  // What the receiver shows. Called on the main thread; each may be empty.
  struct View {
    std::function<void(std::string_view text)> showTrace;  // trace mode 1: the memo
    // `toStderr`: the text is also to reach stderr, for a failure that ends
    // the receiver, which a hidden window or one without a display cannot show.
    std::function<void(const std::string& text, bool toStderr)> showMessage;
    // The receiver is to close as by File > Exit: the server asked for it,
    // the server's window is gone, or nothing can be received.
    std::function<void()> exit;
    std::function<void()> comeForward;  // another start asks for the window
  };

  explicit Receiver(std::string iniFile, ServerWatchOptions watch = {});
  // The listener goes first: no datagram may reach a link that is going.
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  void SetView(View view) { view_ = std::move(view); }
  // The TCP and TLS listeners to start at the activation, beside UDP; none
  // unless set.
  void SetStreamOptions(StreamOptions streams) { streams_ = std::move(streams); }
  // The collector every received message is also forwarded to, from the
  // activation on; none unless set.
  void SetForwardOptions(std::optional<ForwardOptions> forward) { forwardOptions_ = std::move(forward); }
  // The overflow spool for lines the ring has no room for, opened with the
  // ring at the activation; none unless set.
  void SetSpoolOptions(SpoolOptions spool) { spoolOptions_ = std::move(spool); }

  void Start();
  // Saves the settings with the window's placement as it is now.
  void SaveSettings(const shell::WindowPlacement& placement);

  // The first activation's work; call once. False when nothing is received:
  // the ring could not be opened (no port is bound; the message is shown) or
  // the port could not be bound (shown in stand-alone mode only: otherwise
  // the server shows it, from the exit status); the receiver then ends
  // through View::exit, with the reason as its exit status.
  bool Activate();
  // One look at the server's window, as the watch's timer makes it: whether
  // the window the receiver is attached to is still there, and while it is
  // not, a lookup for a new one.
  void CheckServerWindow();
  // No server's window since the last look found it gone.
  bool Orphaned() const { return orphaned_; }
  // The server's window, when there is one, gets the front place back.
  void GiveServerTheFront();

  void RequestExit() { exitRequested_ = true; }
  // The close question: refused (false) unless an exit was requested; then
  // the listener stops, the ring is released and the settings are saved with
  // `placement`.
  bool Close(const shell::WindowPlacement& placement);

  const ReceiverSettings& Settings() const { return settings_; }
  // The listener while it runs, else null; the ring's state.
  const platform::UdpListener* Listener() const { return listener_.get(); }
  // The stream listeners while they run, else null.
  const StreamListener* TcpListener() const { return tcp_.get(); }
  const StreamListener* TlsListener() const { return tls_.get(); }
  // Forwarding while it is on, else null.
  const Forwarder* Forwarding() const { return forwarder_.get(); }
  bool RingMapped() const { return link_ != nullptr && link_->ringMapped(); }
  // The exit status the program is to end with: receiver_exit::kNormal
  // unless an end's reason says otherwise.
  int ExitStatus() const { return exitStatus_; }

 private:
  void Show(std::string text, bool toStderr = false);
  // Starts the stream listeners that are switched on. One that cannot listen
  // is told on stderr and in the trace, and its state goes to the server
  // with the counters; UDP goes on either way.
  void StartStreams();
  std::unique_ptr<StreamListener> StartStream(bool tls, std::uint16_t port, int& state);
  // Starts forwarding when it is switched on.
  void StartForwarding();
  // The listeners have stopped: forwarding's last while, and what it left.
  void CloseForwarding();
  // The one way in for a message from any listener (UDP, TCP, TLS): its
  // line, naming `port` (the port it came in on), goes to the ring, then the
  // message itself to forwarding.
  void Store(const IpAddress& sender, std::span<const unsigned char> message, std::uint16_t port);
  void TraceDrops();
  // Lines lost since the start: refused by a full ring without a spool, or
  // by the spool.
  std::uint64_t LostLines() const;
  // The lines the spool refused, said once at the receiver's end.
  void ReportSpoolLosses();
  void ReportCounters();
  // The server's window is gone: the receiver goes on without one.
  void BecomeOrphan();
  // `server` is the window of a server found after the one that is gone.
  void Attach(platform::Window server);
  // Ends the receiver as by File > Exit, with `exitStatus`.
  void End(int exitStatus);

  const std::string iniFile_;
  const ServerWatchOptions watch_;
  View view_;
  ReceiverSettings settings_;
  bool exitRequested_ = false;
  int exitStatus_ = receiver_exit::kNormal;
  bool orphaned_ = false;
  std::uint64_t droppedWhenOrphaned_ = 0;  // the dropped count when it became an orphan
  bool spoolLossesReported_ = false;

  std::unique_ptr<DebugTrace> trace_;
  std::unique_ptr<RingConnection> link_;
  std::unique_ptr<platform::UdpListener> listener_;
  StreamOptions streams_;
  std::unique_ptr<StreamListener> tcp_;
  std::unique_ptr<StreamListener> tls_;
  int tcpState_ = 0;  // 0 or the error of the listen
  int tlsState_ = 0;
  std::optional<ForwardOptions> forwardOptions_;
  SpoolOptions spoolOptions_;
  std::unique_ptr<Forwarder> forwarder_;
  platform::WindowEndpoint endpoint_;
  QTimer serverWatch_;
  QTimer countersTimer_;
};

}  // namespace receiver
