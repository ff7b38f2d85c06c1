// receiver::Receiver: veltrad_rp without its window. It owns the settings,
// the debug trace, the link to the server and its ring, the UDP listener and
// the endpoint the server finds the receiver by.
//
// Life:
//   Start()        reads the settings, sets up the trace and the link, and
//                  becomes findable as the receiver's window
//   Activate()     once, at the first activation: finds the server and the
//                  ring and listens on the ring's port (514 stand-alone)
//   RequestExit()  File > Exit, Ctrl+C or the server's WM_UDPRecv_Close: the
//                  next close is granted; any other close is refused
//   Close()        the granted close: the listener stops (its drops traced),
//                  the ring is released, the settings saved
// The window (Tveltrad_rp_form) builds one, places itself from its settings
// and shows the trace and the messages it reports. Main thread only, with a
// Qt event loop for the listener and the endpoint.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/window_placement.h"
#include "platform/udp_listener.h"
#include "platform/window_endpoint.h"
#include "receiver/debug_trace.h"
#include "receiver/receiver_settings.h"
#include "receiver/ring_connection.h"

namespace receiver {

class Receiver {
 public:
  // The texts of the messages that are the receiver's own.
  static constexpr char kRingMessage[] = "The receive ring of veltrad cannot be opened.";

  // What the receiver shows. Called on the main thread; each may be empty.
  struct View {
    std::function<void(std::string_view text)> showTrace;  // trace mode 1: the memo
    std::function<void(const std::string& text)> showMessage;
    std::function<void()> exit;         // the server asks the receiver to close
    std::function<void()> comeForward;  // another start asks for the window
  };

  explicit Receiver(std::string iniFile);
  // The listener goes first: no datagram may reach a link that is going.
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  void SetView(View view) { view_ = std::move(view); }

  void Start();
  // Saves the settings with the window's placement as it is now.
  void SaveSettings(const shell::WindowPlacement& placement);

  // The first activation's work; call once. False when nothing
  // is received: the ring could not be opened (no port is bound) or the port
  // could not be bound; the message was shown.
  bool Activate();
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
  bool RingMapped() const { return link_ != nullptr && link_->ringMapped(); }

 private:
  void Show(std::string text);
  void TraceDrops();

  const std::string iniFile_;
  View view_;
  ReceiverSettings settings_;
  bool exitRequested_ = false;

  std::unique_ptr<DebugTrace> trace_;
  std::unique_ptr<RingConnection> link_;
  std::unique_ptr<platform::UdpListener> listener_;
  platform::WindowEndpoint endpoint_;
};

}  // namespace receiver
