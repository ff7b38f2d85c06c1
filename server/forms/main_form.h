// Tveltrad_form, "veltrad": the server's main window. It builds the server
// core (server::Server), which does the work: creating the window starts it,
// a granted close closes it, destroying the window ends it. The form places
// itself, keeps the tray icon, shows the received lines in its live view
// (View1) and forwards its menu items; its handlers keep the names of the
// events they answer.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QtDBus/QDBusConnection>

#include "server/alerts/alert_rules.h"
#include "server/core/server.h"
#include "server/forms/alert_tray.h"
#include "server/history/history_source.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QTimer;
class TAboutForm;

namespace server {

struct AlertEvent;
class AlertsForm;
class DesktopNotifier;
class FolderViewer;
class HistoryForm;
class LogView;
class RateChart;
class StatisticsForm;
class StatusField;
struct StatusText;
class TDebugForm;
class TSetupForm1;

// WM_TaskTrayIcon's lParam values that the tray icon reports.
inline constexpr std::int64_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::int64_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr std::int64_t WM_RBUTTONDOWN = 0x0204;
inline constexpr std::int64_t WM_MBUTTONDOWN = 0x0207;

// Whether the desktop has a system tray (QSystemTrayIcon's answer); a test
// replaces it to run the tray's paths on a platform without one.
std::function<bool()>& TrayAvailable();

// Shows a balloon at the tray icon (QSystemTrayIcon::showMessage); a test
// replaces it to see what the desktop's tray would be asked to show.
using TrayBalloonShow =
    std::function<void(QSystemTrayIcon& icon, const QString& title, const QString& text, QSystemTrayIcon::MessageIcon)>;
TrayBalloonShow& TrayBalloon();

// The bus the desktop notifications go over: the session bus; a test gives
// a private one.
std::function<QDBusConnection()>& NotificationBus();

class Tveltrad_form : public QMainWindow {
  Q_OBJECT

 public:
  // Runs FormCreate: `iniPath` is the settings file, `defaultLogFolder` the
  // default log folder, `stateFolder` the program's state folder.
  Tveltrad_form(std::string iniPath, std::string defaultLogFolder, std::string stateFolder = {},
                QWidget* parent = nullptr);
  explicit Tveltrad_form(Server::Options options, QWidget* parent = nullptr);
  // FormDestroy: the core ends with the window.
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
  // View > Statistics: opens (made at the first use) or closes the
  // statistics window; whether it is open is kept in StatisticsOpen.
  void Statistics1Click(bool open);
  // What the History window reads the stored days with. Until it is given
  // (an empty backend at first), View > History and the tray's History say
  // that the history is not available.
  void SetHistoryBackend(HistoryBackend backend);
  // View > History, and the tray's: opens the History window (made at the
  // first use, over the log folder) and brings it forward.
  void History1Click();
  // The live view's "Show in history": opens History at the day and time of
  // `line` (a stored line), on the line itself.
  void ShowInHistory(std::string_view line);
  // View > History of a folder: a folder chosen in a dialog shown read-only
  // in a window of its own (FolderViewer), beside this server's History;
  // the window, or none when the dialog was cancelled.
  FolderViewer* OpenFolder1Click();
  // That window over `folder`, closed and deleted with this one at the
  // latest; this server's alert rules stay its own (the window runs none).
  FolderViewer* OpenFolderViewer(const std::string& folder);
  // The tray menu's Quit: the real close, also in tray mode.
  void Quit1Click();
  // Shows the server's status in the status bar and the tray icon's tooltip.
  void RefreshStatus();
  // Shows `text` there: each field, shown only while it has something to say.
  void ShowStatus(const StatusText& text);
  void Timer1Timer();

  // Message handlers.
  void WMShowMainForm();
  // A log-off or shutdown (SIGTERM, SIGHUP, the session's end): always a real close.
  void WMQueryEndSession();
  // Ctrl+C in a terminal: the user's own request to end, a real close too.
  void Interrupt();
  // WM_TaskTrayIcon with the mouse message in lParam: a left or a right
  // button press opens the tray menu.
  void TaskTrayIconMessage(std::int64_t lParam);

  // The tray icon.
  void AddTrayIcon();
  void DeleteTrayIcon();
  void HideToTray();
  void SetTrayMode(std::uint8_t mode);

  bool IsLiveTaskTray() const { return isLiveTaskTray_; }

  // Setup > Alerts: the rules' dialog (made at its first use).
  void Alerts1Click();
  // The alert rules from now on, as the dialog saved them: the engine checks
  // them, and the desktop notifications are set up once a rule is on.
  void ApplyAlertRules(std::vector<AlertRule> rules);
  // A notification where the desktop has no notification service: the tray
  // icon's balloon, or without a tray the status bar's StatusAlert (its
  // tooltip begins with `when`, a time stamp). `severity` (a line's, -1: no
  // priority) chooses the balloon's icon.
  void ShowAlertElsewhere(const std::string& summary, const std::string& body, int severity, const std::string& when);
  // The tray icon's mark of alerts and of the server's own troubles not seen
  // yet; cleared when the window is opened.
  TrayMark AlertMark() const { return alertMark_; }
  void MarkAlert(int severity);
  void ClearAlertMark();
  bool WMQueryEndSessionFlag() const { return core_.EndRequested(); }
  const ServerSettings& Settings() const { return core_.Settings(); }
  ServerEngine& Engine() { return core_.Engine(); }
  Server& Core() { return core_; }

  LogView* View1;
  QPlainTextEdit* Memo1;  // View1's memo
  QAction* Exit1;
  QAction* Setup2;
  QAction* Alerts1;  // Setup > Alerts
  AlertsForm* AlertsForm1 = nullptr;
  QAction* About2;
  QMenu* PopupMenu1;
  QAction* Open1;
  QAction* Quit1;
  // The status bar's fields: receiving, counters, log file.
  StatusField* StatusReceiving;
  StatusField* StatusTcp;      // hidden while TCP is off
  StatusField* StatusTls;      // hidden while TLS is off
  StatusField* StatusForward;  // hidden while forwarding is off
  StatusField* StatusSpool;    // hidden while the overflow spool is unused
  StatusField* StatusCounts;
  StatusField* StatusLog;
  StatusField* StatusAlert;  // the last alert told here; hidden until one is
  RateChart* RateGraph;      // the last minute's lines per second, beside the counts
  QAction* Statistics1;
  StatisticsForm* StatisticsForm1 = nullptr;
  QAction* History1;     // View > History
  QAction* History2;     // the tray menu's
  QAction* OpenFolder1;  // View > History of a folder
  HistoryForm* HistoryForm1 = nullptr;
  QSystemTrayIcon* TrayIcon() const { return trayIcon_; }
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
  void BringForward();
  void StartAlerts();
  // The desktop notifications, over NotificationBus: made at the first use.
  DesktopNotifier& Notifier();
  // The server's own trouble: a notification (or the balloon, or the
  // status), and the tray's mark.
  void TellTrouble(const Trouble& trouble);
  void ShowTroubleElsewhere(const Trouble& trouble);

  bool firstActivate_ = true;
  bool isLiveTaskTray_ = false;
  bool showMainForm_ = true;
  bool ringReady_ = false;
  bool quitting_ = false;       // Quit1: the next close is real
  bool statusCrowded_ = false;  // the status bar shows more than its three fields
  QTimer* statusTimer_ = nullptr;
  QSystemTrayIcon* trayIcon_ = nullptr;
  HistoryBackend history_;
  QIcon programIcon_;
  TrayMark alertMark_ = TrayMark::None;
  // What the alert rules' notification, tray and sound actions do here.
  class Alerting;
  std::unique_ptr<Alerting> alerting_;
  DesktopNotifier* notifier_ = nullptr;

  // A member, so it ends before the widgets: its display thread's last batch
  // may still reach Memo1.
  Server core_;
};

// The program ends (the application's event loop returns 0) once `form`'s
// close was granted, whatever other window is open.
void EndProgramWhenClosed(Tveltrad_form& form);

}  // namespace server
