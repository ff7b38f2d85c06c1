// FolderViewer: the log folder of another veltrad (a service's, written by
// its own user and readable by its group) shown read-only, without a server,
// a receiver, a ring or a lock of its own. Its History (HistoryForm over the
// day files of any owner, never a link or a FIFO) follows the newest day as
// lines arrive; View > Statistics counts the lines that arrive while it is
// open (DayTail into a LineTally of its own); the status bar shows the
// service's status file as the server's window shows its own status
// (MakeStatusText), looked at once a second (StatusWatch). With an ini file,
// its alert rules check the same new lines, with their notification, sound,
// program and file actions (no tray here: a mark is left out).
//
// Nothing is ever written into the folder: no index, no cache (a compressed
// day is inflated in the user's cache folder), no export (HistoryForm's
// SetFolderReadOnly). Main thread only.
#pragma once

#include <memory>
#include <string>

#include <QMainWindow>

#include "server/alerts/alert_engine.h"
#include "server/alerts/rule_actions.h"
#include "server/history/day_tail.h"
#include "server/view/line_tally.h"
#include "server/view/status_watch.h"

class QAction;
class QLabel;
class QTimer;

namespace server {

class DesktopNotifier;
class HistoryForm;
class StatisticsForm;
class StatusField;

// Where the service writes its status unless --status says otherwise.
inline constexpr char kServiceStatusFile[] = "/run/veltrad/status";

class FolderViewer : public QMainWindow {
  Q_OBJECT

 public:
  // Shows `folder`'s days, the newest followed, and the status in
  // `statusFile`; the alert rules of `iniPath` (and its AlertRateLimit),
  // none when it is empty, are only read.
  FolderViewer(std::string folder, std::string statusFile, std::string iniPath = {}, QWidget* parent = nullptr);
  ~FolderViewer() override;

  // The timer's step: the status file, the new lines counted, new days listed.
  void Tick();
  // View > Statistics.
  void Statistics1Click(bool open);

  const LineTally& Tally() const { return tally_; }
  const AlertEngine& Alerts() const { return alerts_; }

  HistoryForm* History;
  StatusField* StatusReceiving;
  StatusField* StatusTcp;
  StatusField* StatusTls;
  StatusField* StatusForward;
  StatusField* StatusSpool;
  StatusField* StatusCounts;
  StatusField* StatusLog;
  QLabel* StatusService;     // "no status", or the question whether the service runs
  StatusField* StatusAlert;  // an alert no notification could show, or an action's trouble
  QAction* Statistics1;
  QAction* Close1;
  QTimer* ViewerTimer;

 private:
  class Alerting;

  void ShowStatus();
  void StartAlerts(const std::string& iniPath);
  void ShowAlert(const QString& text, const QString& shortForm, const QString& tip);
  void ShowAlertEvent(const AlertEvent& event);

  std::string folder_;
  StatusWatch status_;
  history::DayTail tail_;
  LineTally tally_;
  AlertEngine alerts_;
  RuleActions ruleActions_;
  std::unique_ptr<Alerting> alerting_;
  DesktopNotifier* notifier_ = nullptr;
  StatisticsForm* StatisticsForm1 = nullptr;
  std::string tailProblem_;
  history::FolderChanges dayChanges_;  // the days listed again only when they may have changed
};

}  // namespace server
