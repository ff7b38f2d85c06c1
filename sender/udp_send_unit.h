// pondrel's main window: the memo of progress lines, the menus, the three
// timers and the UDP client. The work is done by SendScheduler and
// MessageGenerator; this form wires the menus and timers to them, reads the
// settings when it is made and writes them back when it is asked to close.
//
// The handlers are public and named after their component and event, so
// tests drive the window the way its menus and timers do, tick by tick.
#pragma once

#include <cstdint>
#include <string>

#include <QMainWindow>

#include "platform/udp_client.h"
#include "platform/window_endpoint.h"
#include "sender/message_generator.h"
#include "sender/send_scheduler.h"
#include "sender/send_settings.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QTimer;
class TAboutForm;

namespace sender {

class TSetupForm1;

class Tpondrel_Form1 : public QMainWindow, private SendScheduler::Host {
 public:
  // Reads the settings from `iniPath`, makes the UDP socket and the two
  // dialogs, and listens as the window "Tpondrel_Form1"/"pondrel" so that a
  // second start can find it.
  explicit Tpondrel_Form1(std::string iniPath, QWidget* parent = nullptr);
  ~Tpondrel_Form1() override;

  void FormActivate();
  void Timer3Timer();
  void Exit1Click() { close(); }
  void Setup2Click();
  void About2Click();
  void Start1Click() { scheduler_.Start(); }
  void Stop1Click() { scheduler_.Stop(); }
  void ClearCounter1Click() { scheduler_.ClearPacketCount(); }
  void Timer1Timer() { scheduler_.SendTick(); }
  void Timer2Timer() { scheduler_.SecondTick(); }
  void CurrentMonitor() { scheduler_.ShowProgress(); }

  SendSettings& settings() { return settings_; }
  const shell::WindowPlacement& placement() const { return placement_; }
  const SendScheduler& scheduler() const { return scheduler_; }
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

  const std::string iniPath_;
  SendSettings settings_;
  shell::WindowPlacement placement_;
  bool FirstActivate = true;

  platform::UdpClient IdUDPClient1;
  MessageGenerator generator_{settings_};
  SendScheduler scheduler_{settings_, generator_, IdUDPClient1, *this};
  platform::WindowEndpoint endpoint_;

  QPlainTextEdit* Memo1;
  QMenu* Setup1;
  QAction* Start1;
  QAction* ClearCounter1;
  QTimer* Timer1;
  QTimer* Timer2;
  QTimer* Timer3;
  TSetupForm1* setupForm_;
  TAboutForm* aboutForm_;
};

}  // namespace sender
