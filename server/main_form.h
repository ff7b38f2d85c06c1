// Tveltrad_form, "veltrad": the server's main window. Creating it reads the
// settings, places the window, sets up the tray mode, the display thread and
// the shared ring, and starts the receiver; a close request either hides it
// to the tray or runs the real close (the receiver is told to close, the ring
// is flushed to the day's file, the settings are saved, the display thread is
// stopped); destroying it releases the ring.
//
// The work itself lives in ServerEngine, ServerRing, TMonDisp, LogFiles and
// the settings functions; the form wires its events to them. Its handlers
// keep the names of the events they answer. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QMainWindow>

#include "platform/window_endpoint.h"
#include "server/debug_trace.h"
#include "server/mon_disp.h"
#include "server/server_engine.h"
#include "server/server_ring.h"
#include "server/server_settings.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QSystemTrayIcon;
class QTimer;
class TAboutForm;
class TDebugForm;
class TSetupForm1;

// WM_TaskTrayIcon's lParam values that the tray icon reports.
inline constexpr std::int64_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::int64_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr std::int64_t WM_RBUTTONDOWN = 0x0204;
inline constexpr std::int64_t WM_MBUTTONDOWN = 0x0207;

class Tveltrad_form : public QMainWindow {
  Q_OBJECT

 public:
  // Runs FormCreate: `iniPath` is the settings file, `executableFolder` the
  // default log folder. The window listens for other programs' messages from
  // here on, before the receiver is started, since the receiver looks for it.
  Tveltrad_form(std::string iniPath, std::string executableFolder, QWidget* parent = nullptr);
  // FormDestroy.
  ~Tveltrad_form() override;

  // False when the ring could not be created or mapped: the receiver was not
  // started, a message box said so, and the program must end.
  bool RingReady() const { return ringReady_; }
  // False when the window is to stay hidden in the tray at start.
  bool ShowMainForm() const { return showMainForm_; }

  // The debug window, the Setup dialog and the About dialog, in this order,
  // owned by this window. Call once, right after construction.
  void CreateOtherForms();

  // Event handlers.
  void FormActivate();
  void FormCloseQuery(bool& CanClose);
  void FormClose();
  void Exit1Click();
  void Setup2Click();
  void About2Click();
  void Open1Click();
  void Timer1Timer();

  // Message handlers.
  void WMShowMainForm();
  // A log-off or shutdown (SIGTERM, SIGHUP, the session's end): always a real close.
  void WMQueryEndSession();
  // Ctrl+C in a terminal: the user's own request to end, a real close too.
  void Interrupt();
  // WM_TaskTrayIcon with the mouse message in lParam: only a left button press
  // opens the tray menu.
  void TaskTrayIconMessage(std::int64_t lParam);

  // The tray icon.
  void AddTrayIcon();
  void DeleteTrayIcon();
  void HideToTray();
  void SetTrayMode(std::uint8_t mode);

  bool IsLiveTaskTray() const { return isLiveTaskTray_; }
  bool WMQueryEndSessionFlag() const { return wmQueryEndSessionFlag_; }
  const ServerSettings& Settings() const { return settings_; }
  ServerEngine& Engine() { return engine_; }

  QPlainTextEdit* Memo1;
  QAction* Exit1;
  QAction* Setup2;
  QAction* About2;
  QMenu* PopupMenu1;
  QAction* Open1;
  QTimer* Timer1;
  TDebugForm* DebugForm = nullptr;
  TSetupForm1* SetupForm1 = nullptr;
  TAboutForm* AboutForm = nullptr;

 signals:
  // A close was granted: the program ends.
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  void BuildLayout();
  platform::LRESULT OnWindowMessage(std::uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam);
  void BringForward();

  const std::string iniPath_;
  const std::string executableFolder_;
  bool firstActivate_ = true;
  bool isLiveTaskTray_ = false;
  bool wmQueryEndSessionFlag_ = false;
  bool showMainForm_ = true;
  bool ringReady_ = false;
  // The real close has run once: a later one (after a log-off that the
  // desktop cancelled) neither calls the gone receiver nor stops the ended
  // display thread again.
  bool closedForReal_ = false;
  QSystemTrayIcon* trayIcon_ = nullptr;

  ServerSettings settings_;
  DebugTrace trace_;
  ServerEngine engine_;
  ServerRing ring_;
  platform::WindowEndpoint endpoint_;
  // Last, so that it goes first: its end may still update Memo1.
  std::unique_ptr<TMonDisp> monDisp_;
};
