/*
 * Joins a service's status file, the growing file of the newest day and the folder's list of days
 * in one window. Tick drives them once a second: it polls the status, passes new lines to tally_,
 * which hands them to the alert engine when rules are active, and redraws the status bar after a
 * change. Alerts leave through Alerting, which tries a desktop notification and falls back to the
 * status bar. The constructor builds the widgets before it starts the alerts and runs the first
 * step, since both may write into them.
 */
#include "server/forms/folder_viewer.h"

#include <chrono>
#include <filesystem>
#include <utility>

#include <QApplication>
#include <QDBusConnection>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

#include "common/time_stamp.h"
#include "server/alerts/alert_event.h"
#include "server/alerts/alert_rules.h"
#include "server/alerts/desktop_notifier.h"
#include "server/forms/history_form.h"
#include "server/forms/statistics_form.h"
#include "server/forms/status_field.h"
#include "server/history/history_backend.h"
#include "server/view/status_text.h"

namespace server {

namespace {

QString Text(const char* s) { return QString::fromUtf8(s); }

}  // namespace

// The alert rules' actions for the lines of the folder: the desktop's here,
// a program and a file in RuleActions; no tray to mark.
class FolderViewer::Alerting : public AlertActions {
 public:
  explicit Alerting(FolderViewer& viewer) : viewer_(viewer) {}
  void RunProgram(const AlertRule& rule, const AlertEvent& event) override {
    viewer_.ruleActions_.RunProgram(rule, event);
  }
  void WriteFile(const AlertRule& rule, const AlertEvent& event) override {
    viewer_.ruleActions_.WriteFile(rule, event);
  }
  // With no notifier, or when it refuses at once, the event goes to the status bar. A failure
  // found later comes through the `failed` signal instead.
  void Notify(const AlertRule& /*rule*/, const AlertEvent& event) override {
    if (viewer_.notifier_ != nullptr && viewer_.notifier_->Notify(event)) return;
    viewer_.ShowAlertEvent(event);
  }
  void MarkTray(const AlertRule& /*rule*/, const AlertEvent& /*event*/) override {}
  void Sound(const AlertRule& /*rule*/, const AlertEvent& /*event*/) override { QApplication::beep(); }

 private:
  FolderViewer& viewer_;
};

// tail_ reads folder_, not the argument, which has been moved from by then. This relies on folder_
// being declared before tail_ in the class. The trouble handler writes to StatusAlert, which
// exists once the body has made it.
FolderViewer::FolderViewer(std::string folder, std::string statusFile, std::string iniPath, QWidget* parent)
    : QMainWindow(parent, Qt::Window),
      folder_(std::move(folder)),
      status_(std::move(statusFile)),
      tail_(folder_, history::FileOwner::Any),
      tally_(LocalTimeNow, std::chrono::steady_clock::now),
      ruleActions_([this](const Trouble& trouble) {
        const QString text = QString::fromStdString(trouble.text);
        ShowAlert(text, text, text);
      }) {
  setObjectName(Text("FolderViewer"));
  setWindowTitle(Text("%1 (read only) \u2013 veltrad").arg(QString::fromStdString(folder_)));
  resize(1100, 700);

  QMenu* file1 = menuBar()->addMenu(Text("&File"));
  file1->setObjectName(Text("ViewerFile1"));
  Close1 = file1->addAction(Text("&Close"), this, &QWidget::close);
  Close1->setObjectName(Text("Close1"));
  Close1->setShortcut(QKeySequence::Close);
  QMenu* view1 = menuBar()->addMenu(Text("&View"));
  view1->setObjectName(Text("ViewerView1"));
  Statistics1 = view1->addAction(Text("&Statistics"));
  Statistics1->setObjectName(Text("Statistics1"));
  Statistics1->setCheckable(true);
  Statistics1->setToolTip(Text("The lines that arrived since this window opened"));
  connect(Statistics1, &QAction::triggered, this, &FolderViewer::Statistics1Click);

  // HistoryForm makes itself a separate window, so its flags go back to Qt::Widget before it
  // becomes the central widget, which also takes ownership. Read-only mode is set before a day is
  // opened, so that no pending lines are asked for.
  History = new HistoryForm(MakeHistoryBackend(history::FileOwner::Any), folder_);
  History->setWindowFlags(Qt::Widget);
  History->SetFolderReadOnly();
  setCentralWidget(History);

  statusBar()->setObjectName(Text("ViewerStatusBar"));
  StatusService = new QLabel(this);
  StatusService->setObjectName(Text("StatusService"));
  auto field = [this](const char* name) {
    auto* f = new StatusField(this);
    f->setObjectName(Text(name));
    return f;
  };
  StatusReceiving = field("StatusReceiving");
  StatusTcp = field("StatusTcp");
  StatusTls = field("StatusTls");
  StatusForward = field("StatusForward");
  StatusSpool = field("StatusSpool");
  StatusCounts = field("StatusCounts");
  StatusLog = field("StatusLog");
  statusBar()->addWidget(StatusService, 0);
  statusBar()->addWidget(StatusReceiving, 1);
  for (StatusField* modest : {StatusTcp, StatusTls, StatusForward, StatusSpool}) {
    modest->SetModest(true);
    modest->hide();
    statusBar()->addWidget(modest, 0);
  }
  statusBar()->addWidget(StatusCounts, 1);
  statusBar()->addWidget(StatusLog, 1);
  StatusAlert = field("StatusAlert");
  StatusAlert->SetModest(true);
  StatusAlert->hide();
  statusBar()->addWidget(StatusAlert, 1);
  // Comes after StatusAlert is made, where alerts may be shown, and before the first Tick, so that
  // the engine is attached before a line is counted.
  if (!iniPath.empty()) StartAlerts(iniPath);

  ViewerTimer = new QTimer(this);
  ViewerTimer->setObjectName(Text("ViewerTimer"));
  ViewerTimer->setInterval(1000);
  connect(ViewerTimer, &QTimer::timeout, this, &FolderViewer::Tick);
  ViewerTimer->start();

  History->FollowNewestDay();
  Tick();
}

FolderViewer::~FolderViewer() {
  // The tally hands no line to the engine, nor the engine to the actions, once they go.
  tally_.SetObserver(nullptr);
  // alerting_ is declared after alerts_ and so destroyed before it; without this the engine would
  // keep a pointer to a destroyed object.
  alerts_.SetActions(nullptr);
}

// Without an active rule this ends early: the tally gets no observer and notifier_ stays null.
// Otherwise the chain is tied from its far end, actions to engine, then engine to tally.
void FolderViewer::StartAlerts(const std::string& iniPath) {
  std::vector<std::string> notes;
  const ServerSettings settings = ReadServerSettings(iniPath, folder_, &notes);
  alerts_.SetRules(ReadAlertRules(iniPath, &notes), settings.AlertRateLimit);
  if (!alerts_.Active()) return;
  alerting_ = std::make_unique<Alerting>(*this);
  alerts_.SetActions(alerting_.get());
  tally_.SetObserver(&alerts_);
  notifier_ = new DesktopNotifier(QDBusConnection::sessionBus(), this);
  connect(notifier_, &DesktopNotifier::failed, this, &FolderViewer::ShowAlertEvent);
  // Activating a notification brings the window up and takes History to that very line, which also
  // ends following.
  connect(notifier_, &DesktopNotifier::activated, this, [this](const QString& /*rule*/, const QByteArray& line) {
    show();
    raise();
    activateWindow();
    History->ShowLine(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
  });
}

// For a rule named Login and the body "failed", the text is "Login: failed", the short form
// "Login", and the tip the text with the time received before it.
void FolderViewer::ShowAlertEvent(const AlertEvent& event) {
  const QString rule = QString::fromStdString(event.rule);
  const QString text = rule + Text(": ") + QString::fromStdString(AlertBody(event));
  ShowAlert(text, rule, QString::fromStdString(event.received) + Text(" ") + text);
}

void FolderViewer::ShowAlert(const QString& text, const QString& shortForm, const QString& tip) {
  StatusAlert->SetTexts(text, shortForm, tip);
  StatusAlert->show();
}

void FolderViewer::Tick() {
  bool changed = status_.Poll();
  // The lines of the newest day since the last step, counted; a new day's
  // file is listed and followed.
  const std::string day = tail_.path();
  const std::string problem = tail_.Poll([this](std::string_view lines) { tally_.Count(lines); });
  // The path is compared from before and after the poll, so a switch to a new day's file redraws
  // the log's name even if nothing else changed.
  changed = changed || problem != tailProblem_ || day != tail_.path();
  tailProblem_ = problem;
  if (changed) ShowStatus();
  // The days again only when a day's file may have come or gone.
  if (dayChanges_.Changed(folder_)) History->ListNewDays();
  alerts_.Tick();
  ruleActions_.Poll();
}

void FolderViewer::ShowStatus() {
  const std::string words = status_.Words();
  StatusService->setText(QString::fromStdString(words));
  StatusService->setToolTip(QString::fromStdString(status_.path()));
  StatusService->setVisible(!words.empty());
  // A default status is used when none was read, so that MakeStatusText can still give the log's
  // texts; the other fields are hidden below.
  const ServerStatus none;
  const ServerStatus& status = status_.status() ? *status_.status() : none;
  const bool known = status_.status().has_value();
  const StatusText t = MakeStatusText(
      {.status = status, .logFile = std::filesystem::path(tail_.path()).filename().string(), .logFolder = folder_});
  auto show = [](StatusField* f, const std::string& full, const std::string& shortForm, const std::string& tip) {
    f->SetTexts(QString::fromStdString(full), QString::fromStdString(shortForm), QString::fromStdString(tip));
  };
  show(StatusReceiving, t.receiving, t.receivingShort, t.receivingTip);
  show(StatusTcp, t.tcp, t.tcpShort, t.tcpTip);
  show(StatusTls, t.tls, t.tlsShort, t.tlsTip);
  show(StatusForward, t.forward, t.forwardShort, t.forwardTip);
  show(StatusSpool, t.spool, t.spoolShort, t.spoolTip);
  show(StatusCounts, t.counts, t.countsShort, t.countsTip);
  show(StatusLog, tailProblem_.empty() ? t.log : tailProblem_, t.logShort,
       tailProblem_.empty() ? t.logTip : tailProblem_);
  // Without any status read, only the words about it show.
  StatusReceiving->setVisible(known);
  StatusCounts->setVisible(known);
  StatusLog->setVisible(known || !tailProblem_.empty());
  StatusTcp->setVisible(known && !t.tcp.empty());
  StatusTls->setVisible(known && !t.tls.empty());
  StatusForward->setVisible(known && !t.forward.empty());
  StatusSpool->setVisible(known && !t.spool.empty());
}

// The form is made at the first opening and then kept. It is given the viewer's own tally_, which
// counts whether or not the form exists. shownChanged keeps the menu's check mark in step;
// setChecked does not emit triggered, so it does not lead back here.
void FolderViewer::Statistics1Click(bool open) {
  if (StatisticsForm1 == nullptr) {
    StatisticsForm1 = new StatisticsForm(tally_, this);
    connect(StatisticsForm1, &StatisticsForm::shownChanged, Statistics1, &QAction::setChecked);
  }
  StatisticsForm1->setVisible(open);
  if (open) StatisticsForm1->raise();
}

}  // namespace server
