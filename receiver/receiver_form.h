// Tveltrad_rp_form: the receiver's one window. It is normally never seen: it
// owns the UDP listener, answers the server's WM_UDPRecv_Close, and shows the
// debug trace in its memo when the trace is sent there.
//
// Life: created (settings loaded and written back) -> first activation (the
// server's window and the ring looked up, the listener started) -> hidden at
// the first timer tick when FormHide is set -> closed only after CloseFlag
// was set by WM_UDPRecv_Close or File > Exit: the listener stops, the ring is
// unmapped, the settings are saved, and closed() is emitted. Every other
// attempt to close it (the close box, a log-off) is refused.
#pragma once

#include <memory>
#include <string>

#include <QMainWindow>

#include "platform/udp_listener.h"
#include "platform/window_endpoint.h"
#include "receiver/debug_trace.h"
#include "receiver/receiver_core.h"
#include "receiver/receiver_settings.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QTimer;

class Tveltrad_rp_form : public QMainWindow {
  Q_OBJECT

 public:
  // The texts of the message boxes that are the form's own.
  static constexpr char kRingMessage[] = "The receive ring of veltrad cannot be opened.";

  // Runs FormCreate with the settings of `iniFile` and makes the window
  // findable by the server under its class and caption.
  explicit Tveltrad_rp_form(std::string iniFile, QWidget* parent = nullptr);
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
  void SendAsyncProc();
  void IdUDPServer1UDPRead(const platform::UdpListener::Datagram& datagram);
  void WritePrivateProfile();

  // For tests: the listener while it runs, else null; the ring's state.
  const platform::UdpListener* listener() const { return IdUDPServer1.get(); }
  bool ringMapped() const { return core_->ringMapped(); }

 signals:
  // The window agreed to close: the program is to end.
  void closed();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ApplyWindowSettings();
  void TraceDrops();

  std::string iniFile_;
  ReceiverSettings settings_;
  bool FirstActivate = true;
  bool CloseFlag = false;

  QPlainTextEdit* Memo1;
  QTimer* Timer1;
  QMenuBar* MainMenu1;
  QMenu* File1;
  QAction* Exit1;

  std::unique_ptr<ReceiverTrace> trace_;
  std::unique_ptr<ReceiverCore> core_;
  std::unique_ptr<platform::UdpListener> IdUDPServer1;
  platform::WindowEndpoint endpoint_;
};
