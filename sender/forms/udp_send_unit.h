// pondrel's main window: the memo of progress lines, the menus and the three
// timers. The work is done by the windowless Sender it builds; this form shows
// what the Sender's scheduler reports, passes the menu items and timer ticks
// on to it, keeps the window placement up to date and asks it to close.
//
// The handlers are public and named after their component and event, so
// tests drive the window the way its menus and timers do, tick by tick.
#pragma once

#include <cstdint>
#include <string>

#include <QMainWindow>

#include "platform/window_endpoint.h"
#include "sender/core/send_scheduler.h"
#include "sender/core/sender.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QTimer;
class TAboutForm;

namespace sender {

class TSetupForm1;

class Tpondrel_Form1 : public QMainWindow, private SendScheduler::Host {
 public:
  // Starts the Sender on `iniPath` (settings read, UDP socket open), places
  // the window as saved, makes the two dialogs, and listens as the window
  // "Tpondrel_Form1"/"pondrel" so that a second start can find it.
  explicit Tpondrel_Form1(std::string iniPath, QWidget* parent = nullptr);
  ~Tpondrel_Form1() override;

  // Closes the window as close() does, telling the Sender why.
  void CloseFor(CloseReason reason);

  void FormActivate();
  void Timer3Timer();
  void Exit1Click() { close(); }
  void Setup2Click();
  void About2Click();
  void Start1Click() { core_.scheduler().Start(); }
  void Stop1Click() { core_.scheduler().Stop(); }
  void ClearCounter1Click() { core_.scheduler().ClearPacketCount(); }
  void Timer1Timer() { core_.scheduler().SendTick(); }
  void Timer2Timer() { core_.scheduler().SecondTick(); }
  void CurrentMonitor() { core_.scheduler().ShowProgress(); }

  Sender& core() { return core_; }
  TSetupForm1* setupForm() const { return setupForm_; }
  TAboutForm* aboutForm() const { return aboutForm_; }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;  // FormCloseQuery

 private:
  void FormCreate();
  void AppendLine(const std::string& line) override;
  void SetRunning(bool running, std::int32_t intervalMs) override;
  void ReportError(const std::string& text) override;

  Sender core_;
  CloseReason closeReason_ = CloseReason::User;  // of the close under way
  bool firstActivate_ = true;
  platform::WindowEndpoint endpoint_;

  // Components, named as their object names.
  QPlainTextEdit* Memo1;
  QMenu* Setup1;
  QAction* Start1;
  QAction* ClearCounter1;
  QTimer* Timer1;  // one datagram per tick while a run is on
  QTimer* Timer2;  // the progress line every second of a run
  QTimer* Timer3;  // notes where the window is
  TSetupForm1* setupForm_;
  TAboutForm* aboutForm_;
};

}  // namespace sender
