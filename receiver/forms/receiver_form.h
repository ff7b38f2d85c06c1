// Tveltrad_rp_form: the receiver's one window. It is normally never seen: it
// builds the receiver core (receiver::Receiver), which owns the UDP listener
// and answers the server's WM_UDPRecv_Close, and shows the debug trace in its
// memo when the trace is sent there.
//
// Life: created (settings loaded and written back) -> first activation (the
// core finds the server and the ring and listens) -> hidden at the first
// timer tick when FormHide is set -> closed only after File > Exit, the
// server's WM_UDPRecv_Close, or an end the core asks for (the server's window
// gone, nothing to receive), each as File > Exit: the core stops listening,
// releases the ring and saves the settings, and closed() is emitted with the
// program's exit status. Every other attempt to close it (the close box, a
// log-off) is refused.
#pragma once

#include <string>

#include <QMainWindow>

#include "receiver/core/receiver.h"

class QAction;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QTimer;

namespace receiver {

class Tveltrad_rp_form : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr const char* kRingMessage = Receiver::kRingMessage;

  // Runs FormCreate with the settings of `iniFile` and makes the window
  // findable by the server under its class and caption.
  explicit Tveltrad_rp_form(std::string iniFile, ServerWatchOptions watch = {}, QWidget* parent = nullptr);
  ~Tveltrad_rp_form() override;

  void FormCreate();
  // Does its work once, at the first activation; the program also calls it
  // right after showing the window, so a window that starts minimized (and so
  // is never activated) still listens.
  void FormActivate();
  void Timer1Timer();
  void FormCloseQuery(bool& CanClose);
  platform::LRESULT WMUDPRecvClose();
  void Exit1Click();
  void WritePrivateProfile();

  // The TCP and TLS listeners to start at the first activation.
  void SetStreamOptions(StreamOptions streams) { core_.SetStreamOptions(std::move(streams)); }
  void SetForwardOptions(std::optional<ForwardOptions> forward) { core_.SetForwardOptions(std::move(forward)); }
  void SetSpoolOptions(SpoolOptions spool) { core_.SetSpoolOptions(std::move(spool)); }

  // For tests: the listener while it runs, else null; the ring's state.
  const platform::UdpListener* listener() const { return core_.Listener(); }
  bool ringMapped() const { return core_.RingMapped(); }

 signals:
  // The window agreed to close: the program is to end with `exitStatus`
  // (receiver_exit in common/names.h).
  void closed(int exitStatus);

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  shell::WindowPlacement CurrentPlacement() const;

  bool FirstActivate = true;

  QPlainTextEdit* Memo1;
  QTimer* Timer1;
  QMenuBar* MainMenu1;
  QMenu* File1;
  QAction* Exit1;

  Receiver core_;
};

}  // namespace receiver
