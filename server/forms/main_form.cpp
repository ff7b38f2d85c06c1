#include "server/forms/main_form.h"

#include <utility>

#include <QApplication>
#include <QByteArray>
#include <QCloseEvent>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtDBus/QDBusConnection>

#include "common/names.h"
#include "common/time_stamp.h"
#include "common/widgets/about_form.h"
#include "common/widgets/window_shell.h"
#include "platform/widgets/message_box.h"
#include "server/alerts/alert_engine.h"
#include "server/alerts/desktop_notifier.h"
#include "server/forms/alerts_form.h"
#include "server/forms/debug_form.h"
#include "server/forms/folder_viewer.h"
#include "server/forms/history_form.h"
#include "server/forms/log_view.h"
#include "server/forms/rate_chart.h"
#include "server/forms/server_fonts.h"
#include "server/forms/setup_form.h"
#include "server/forms/statistics_form.h"
#include "server/forms/status_field.h"
#include "server/history/history_backend.h"
#include "server/view/status_text.h"

namespace server {

namespace {

// The mouse message that the tray icon would have reported for an activation.
std::int64_t TrayMouseMessage(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger: return WM_LBUTTONDOWN;
    case QSystemTrayIcon::DoubleClick: return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Context: return WM_RBUTTONDOWN;
    case QSystemTrayIcon::MiddleClick: return WM_MBUTTONDOWN;
    default: return 0;
  }
}

QString Text(const char* s) { return QString::fromUtf8(s); }

// A trouble as a line of that severity would be marked and shown: an error
// as err (3), a warning as warning (4).
int SeverityOf(TroubleLevel level) { return level == TroubleLevel::Error ? 3 : 4; }

}  // namespace

// The actions of the alert rules: those of the desktop here, running a
// program, writing a file and playing a sound in the core.
class Tveltrad_form::Alerting : public AlertActions {
 public:
  explicit Alerting(Tveltrad_form& form) : form_(form) {}
  void RunProgram(const AlertRule& rule, const AlertEvent& event) override {
    form_.core_.AlertRuleActions().RunProgram(rule, event);
  }
  void WriteFile(const AlertRule& rule, const AlertEvent& event) override {
    form_.core_.AlertRuleActions().WriteFile(rule, event);
  }
  void Notify(const AlertRule& /*rule*/, const AlertEvent& event) override {
    if (form_.notifier_ == nullptr || !form_.notifier_->Notify(event)) {
      form_.ShowAlertElsewhere(event.rule, AlertBody(event), event.severity, event.received);
    }
  }
  void MarkTray(const AlertRule& /*rule*/, const AlertEvent& event) override { form_.MarkAlert(event.severity); }
  void Sound(const AlertRule& rule, const AlertEvent& event) override {
    form_.core_.AlertRuleActions().Sound(rule, event);
  }

 private:
  Tveltrad_form& form_;
};

Tveltrad_form::Tveltrad_form(std::string iniPath, std::string defaultLogFolder, std::string stateFolder,
                             QWidget* parent)
    : Tveltrad_form(Server::Options{.iniPath = std::move(iniPath),
                                    .defaultLogFolder = std::move(defaultLogFolder),
                                    .stateFolder = std::move(stateFolder)},
                    parent) {}

Tveltrad_form::Tveltrad_form(Server::Options options, QWidget* parent)
    : QMainWindow(parent), core_(std::move(options)) {
  BuildLayout();
  FormCreate();
  Timer1->start();
}

Tveltrad_form::~Tveltrad_form() {
  // The core's last troubles (at its end) go to stderr alone.
  core_.SetTroubleSink(nullptr);
  // The engine outlives the window's actions: it must not call them.
  core_.Engine().Alerts().SetActions(nullptr);
  // The statistics window goes after the core: it must not note its close.
  if (StatisticsForm1 != nullptr) StatisticsForm1->disconnect(this);
}

void Tveltrad_form::BuildLayout() {
  setObjectName(Text("veltrad_form"));
  setWindowTitle(Text(names::kServerCaption));
  setFont(FormFont());
  const QIcon icon = shell::ProgramIcon("veltrad");
  programIcon_ = icon;
  // The About dialog shows the program's icon.
  QApplication::setWindowIcon(icon);
  setWindowIcon(icon);

  QMenu* file1 = menuBar()->addMenu(Text("&File"));
  file1->setObjectName(Text("File1"));
  Exit1 = file1->addAction(Text("E&xit"), this, &Tveltrad_form::Exit1Click);
  Exit1->setObjectName(Text("Exit1"));
  QMenu* setup1 = menuBar()->addMenu(Text("&Setup"));
  setup1->setObjectName(Text("Setup1"));
  Setup2 = setup1->addAction(Text("&Setup"), this, &Tveltrad_form::Setup2Click);
  Setup2->setObjectName(Text("Setup2"));
  Alerts1 = setup1->addAction(Text("&Alerts..."), this, &Tveltrad_form::Alerts1Click);
  Alerts1->setObjectName(Text("Alerts1"));
  QMenu* about1 = menuBar()->addMenu(Text("&About"));
  about1->setObjectName(Text("About1"));
  About2 = about1->addAction(Text("&About"), this, &Tveltrad_form::About2Click);
  About2->setObjectName(Text("About2"));

  View1 = new LogView(this);
  Memo1 = View1->Memo();
  setCentralWidget(View1);
  // After File, before Setup.
  auto* view1 = new QMenu(Text("&View"), this);
  menuBar()->insertMenu(menuBar()->actions().at(1), view1);
  view1->setObjectName(Text("View1"));
  view1->addActions({View1->PauseAction, View1->ResumeAction, View1->ClearAction});
  view1->addSeparator();
  view1->addActions({View1->FindAction, View1->FilterAction});
  view1->addSeparator();
  view1->addActions({View1->Utf8Action, View1->ColumnsAction});
  view1->addSeparator();
  Statistics1 = view1->addAction(Text("&Statistics"), this, &Tveltrad_form::Statistics1Click);
  Statistics1->setObjectName(Text("Statistics1"));
  Statistics1->setCheckable(true);
  Statistics1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  History1 = view1->addAction(Text("&History"), this, &Tveltrad_form::History1Click);
  History1->setObjectName(Text("History1"));
  History1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
  OpenFolder1 = view1->addAction(Text("History of a &folder..."), this, &Tveltrad_form::OpenFolder1Click);
  OpenFolder1->setObjectName(Text("OpenFolder1"));
  OpenFolder1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H));
  OpenFolder1->setToolTip(Text("Shows another log folder read-only, such as the service's, in a window of its own"));
  connect(View1, &LogView::showInHistory, this,
          [this](const QByteArray& line) { ShowInHistory(std::string_view(line.constData(), line.size())); });

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(Text("PopupMenu1"));
  Open1 = PopupMenu1->addAction(Text("&Open"), this, &Tveltrad_form::Open1Click);
  Open1->setObjectName(Text("Open1"));
  PopupMenu1->addSeparator();
  History2 = PopupMenu1->addAction(Text("&History"), this, &Tveltrad_form::History1Click);
  History2->setObjectName(Text("History2"));
  Quit1 = PopupMenu1->addAction(Text("&Quit"), this, &Tveltrad_form::Quit1Click);
  Quit1->setObjectName(Text("Quit1"));
  Quit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  // Three short fields, so that they fit the narrow default window; each
  // tooltip says the rest. The receiving field gives way first. The TCP and
  // TLS listeners' fields follow the receiving one, and forwarding's them,
  // each shown only while switched on.
  statusBar()->setObjectName(Text("StatusBar1"));
  statusBar()->setSizeGripEnabled(false);
  StatusReceiving = new StatusField(this);
  StatusReceiving->setObjectName(Text("StatusReceiving"));
  StatusTcp = new StatusField(this);
  StatusTcp->setObjectName(Text("StatusTcp"));
  StatusTls = new StatusField(this);
  StatusTls->setObjectName(Text("StatusTls"));
  StatusForward = new StatusField(this);
  StatusForward->setObjectName(Text("StatusForward"));
  StatusSpool = new StatusField(this);
  StatusSpool->setObjectName(Text("StatusSpool"));
  StatusCounts = new StatusField(this);
  StatusCounts->setObjectName(Text("StatusCounts"));
  StatusLog = new StatusField(this);
  StatusLog->setObjectName(Text("StatusLog"));
  statusBar()->addWidget(StatusReceiving, 2);
  statusBar()->addWidget(StatusTcp, 0);
  statusBar()->addWidget(StatusTls, 0);
  statusBar()->addWidget(StatusForward, 0);
  statusBar()->addWidget(StatusSpool, 0);
  // The listeners', forwarding's and the spool's fields keep room for their
  // short forms; the others give way.
  for (StatusField* stream : {StatusTcp, StatusTls, StatusForward, StatusSpool}) {
    stream->SetModest(true);
    stream->hide();
  }
  statusBar()->addWidget(StatusCounts, 1);
  RateGraph = new RateChart(true, this);
  RateGraph->setObjectName(Text("RateGraph"));
  statusBar()->addWidget(RateGraph, 0);
  statusBar()->addWidget(StatusLog, 1);
  StatusAlert = new StatusField(this);
  StatusAlert->setObjectName(Text("StatusAlert"));
  StatusAlert->SetModest(true);
  StatusAlert->hide();
  statusBar()->addWidget(StatusAlert, 1);
  // The pending bytes and the day's file change without a status change.
  statusTimer_ = new QTimer(this);
  statusTimer_->setObjectName(Text("StatusTimer"));
  statusTimer_->setInterval(1000);
  connect(statusTimer_, &QTimer::timeout, this, &Tveltrad_form::RefreshStatus);
  // Lines that wait behind a held view are counted in the status at once.
  connect(View1, &LogView::waitingChanged, this, &Tveltrad_form::RefreshStatus);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(Text("Timer1"));
  Timer1->setInterval(200);
  connect(Timer1, &QTimer::timeout, this, &Tveltrad_form::Timer1Timer);

  // The History window reads the day files themselves, and after the
  // newest the lines the ring still holds for it.
  HistoryBackend history = MakeHistoryBackend();
  history.pendingLines = [this] { return core_.Engine().PendingLogText(); };
  SetHistoryBackend(std::move(history));

  // No context menu of the icon's own: a left or a right button press opens
  // PopupMenu1 (a desktop's tray asks for the menu with the right button).
  trayIcon_ = new QSystemTrayIcon(icon, this);
  trayIcon_->setToolTip(Text("Left Click to Open"));
  connect(trayIcon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { TaskTrayIconMessage(TrayMouseMessage(reason)); });
}

void Tveltrad_form::FormCreate() {
  firstActivate_ = true;
  core_.SetView({
      .showLines = [this](const std::string& text) { View1->AddLines(text, core_.Settings().LogDisplayLinesMax); },
      .showMainForm = [this] { WMShowMainForm(); },
      .comeForward =
          [this] {
            if (isVisible()) BringForward();
          },
      // Also called while the window is destroyed: it must not use the form.
      .showMessage =
          [](const std::string& text) {
            platform::ShowMessageBox({names::kServerCaption, text});
          },
      .tell =
          [](const std::string& text) {
            platform::ShowMessageBox({.caption = names::kServerCaption,
                                      .text = text,
                                      .icon = platform::MessageBoxIcon::Warning,
                                      .toStderr = true});
          },
      .statusChanged =
          [this] {
            const ServerStatus& s = core_.Status();
            View1->NoteReceived(s.earlier.received + s.counters.received);
            RefreshStatus();
          },
  });
  // The troubles of the start wait until the tray is set up, so that they
  // go where the later ones go.
  std::vector<Trouble> early;
  core_.SetTroubleSink([&early](const Trouble& trouble) { early.push_back(trouble); });
  std::string failure;
  ringReady_ = core_.Start(shell::VirtualScreenSize(), failure);
  StartAlerts();
  RefreshStatus();
  statusTimer_->start();

  const ServerSettings& settings = core_.Settings();
  // The stored position is the frame's, the size the window's inside it: the
  // timer reads them back the same way, so a window never creeps or grows.
  shell::PlaceWindow(*this, settings.Placement);
  View1->RestoreColumnsState(QByteArray::fromBase64(QByteArray::fromStdString(settings.ViewColumnsState)));
  View1->SetColumns(settings.ViewColumns == 1);
  SetTrayMode(settings.StayInTrayAtRun);
  // Without a tray on the desktop a hidden window could not be reached: it
  // is shown.
  if (settings.StayInTrayAtRun != 0 && TrayAvailable()()) {
    showMainForm_ = false;
    HideToTray();
  }
  if (settings.StatisticsOpen != 0) Statistics1Click(true);
  core_.SetTroubleSink([this](const Trouble& trouble) { TellTrouble(trouble); });
  for (const Trouble& trouble : early) TellTrouble(trouble);
  if (!ringReady_) {
    // Without the ring nothing can be received: say so and end rather than
    // show a window that stays empty.
    QString text = Text(failure.c_str()).trimmed();
    text += Text("\nveltrad cannot receive without it and ends.");
    // Also on stderr, where a start from a terminal or a session's log shows
    // why the program ended.
    platform::ShowMessageBox({.caption = names::kServerCaption,
                              .text = text.toStdString(),
                              .icon = platform::MessageBoxIcon::Critical,
                              .toStderr = true});
  }
}

void Tveltrad_form::CreateOtherForms() {
  DebugForm = new TDebugForm(
      core_.Settings().DebugDisplayLinesMax, [this] { return core_.EndRequested(); }, this);
  core_.Trace().SetWindow([this](std::string_view line) { DebugForm->AddTraceLine(line); });
  SetupForm1 = new TSetupForm1(
      core_.Settings(), core_.IniPath(), [this](std::uint8_t mode) { SetTrayMode(mode); }, this);
  AboutForm = new TAboutForm(this);
}

void Tveltrad_form::StartAlerts() {
  alerting_ = std::make_unique<Alerting>(*this);
  core_.Engine().Alerts().SetActions(alerting_.get());
  // The session bus only once a rule may notify (or a trouble is told):
  // without rules nothing changes.
  if (core_.Engine().Alerts().Active()) Notifier();
}

DesktopNotifier& Tveltrad_form::Notifier() {
  if (notifier_ != nullptr) return *notifier_;
  notifier_ = new DesktopNotifier(NotificationBus()(), this);
  connect(notifier_, &DesktopNotifier::failed, this, [this](const AlertEvent& event) {
    ShowAlertElsewhere(event.rule, AlertBody(event), event.severity, event.received);
  });
  connect(notifier_, &DesktopNotifier::troubleFailed, this, &Tveltrad_form::ShowTroubleElsewhere);
  connect(notifier_, &DesktopNotifier::activated, this, [this](const QString& /*rule*/, const QByteArray& line) {
    BringForward();
    // A trouble's bubble has no line to show.
    if (!line.isEmpty()) ShowInHistory(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
  });
  return *notifier_;
}

void Tveltrad_form::TellTrouble(const Trouble& trouble) {
  if (!Notifier().Notify(trouble)) ShowTroubleElsewhere(trouble);
  MarkAlert(SeverityOf(trouble.level));
}

void Tveltrad_form::ShowTroubleElsewhere(const Trouble& trouble) {
  ShowAlertElsewhere(names::kServerCaption, trouble.text, SeverityOf(trouble.level), TimeStampText());
}

void Tveltrad_form::ApplyAlertRules(std::vector<AlertRule> rules) {
  core_.Engine().SetAlertRules(std::move(rules));
  StartAlerts();
}

void Tveltrad_form::Alerts1Click() {
  if (AlertsForm1 == nullptr) {
    AlertsForm1 = new AlertsForm(core_.IniPath(), this);
    connect(AlertsForm1, &AlertsForm::saved, this, [this] {
      // The rules are checked under the new limit from now on.
      core_.Settings().AlertRateLimit = AlertsForm1->RateLimit();
      ApplyAlertRules(AlertsForm1->Rules());
    });
  }
  AlertsForm1->SetRules(core_.Engine().Alerts().Rules());
  AlertsForm1->SetRateLimit(core_.Settings().AlertRateLimit);
  AlertsForm1->open();
}

void Tveltrad_form::ShowAlertElsewhere(const std::string& summary, const std::string& body, int severity,
                                       const std::string& when) {
  const QString title = QString::fromStdString(summary);
  const QString text = QString::fromStdString(body);
  if (isLiveTaskTray_ && TrayAvailable()()) {
    const auto icon = severity >= 0 && severity <= 3 ? QSystemTrayIcon::Critical
                      : severity == 4                ? QSystemTrayIcon::Warning
                                                     : QSystemTrayIcon::Information;
    TrayBalloon()(*trayIcon_, title, text, icon);
  } else {
    const QString full = title + Text(": ") + text;
    StatusAlert->SetTexts(full, title, QString::fromStdString(when) + Text(" ") + full);
    StatusAlert->show();
  }
}

void Tveltrad_form::MarkAlert(int severity) {
  // The user looks at the window: nothing to mark.
  if (isVisible() && isActiveWindow()) return;
  const TrayMark mark = MarkOf(severity);
  if (mark <= alertMark_) return;
  alertMark_ = mark;
  trayIcon_->setIcon(MarkedIcon(programIcon_, alertMark_));
}

void Tveltrad_form::ClearAlertMark() {
  if (alertMark_ == TrayMark::None) return;
  alertMark_ = TrayMark::None;
  trayIcon_->setIcon(programIcon_);
}

void Tveltrad_form::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  ClearAlertMark();
  // The first time the user sees the window counts as its first activation:
  // where no window manager activates windows, activation may never come.
  if (firstActivate_) QTimer::singleShot(0, this, &Tveltrad_form::FormActivate);
}

void Tveltrad_form::FormActivate() {
  if (!firstActivate_) return;
  firstActivate_ = false;
  setWindowState(shell::ToQtState(core_.Settings().Placement.state));
  if (core_.Trace().Target() == shell::TraceTarget::Window && DebugForm != nullptr) DebugForm->show();
}

void Tveltrad_form::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  FormCloseQuery(canClose);
  if (!canClose) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
  emit closed();
}

void Tveltrad_form::FormCloseQuery(bool& CanClose) {
  // The view's mode and columns are written back with the window's state.
  ServerSettings& settings = core_.Settings();
  settings.ViewColumns = View1->ColumnsAction->isChecked() ? 1 : 0;
  settings.ViewColumnsState = View1->ColumnsState().toBase64().toStdString();
  const bool windowIsNormal = (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) == 0;
  CanClose = core_.Close(isLiveTaskTray_ && !quitting_, windowIsNormal);
  quitting_ = false;
  if (!CanClose) HideToTray();
}

void Tveltrad_form::FormClose() { DeleteTrayIcon(); }

void Tveltrad_form::Exit1Click() { close(); }

void Tveltrad_form::Setup2Click() {
  SetupForm1->LoadSettings();
  // A port or stream setting changed by OK takes effect at once;
  // ApplyReceiverSettings does nothing otherwise.
  if (SetupForm1->exec() == QDialog::Accepted) core_.ApplyReceiverSettings();
}

void Tveltrad_form::About2Click() {
  AboutForm->Fill(QString::fromLatin1(about::kServerProgram), QString::fromLatin1(about::kServerReleaseDate));
  AboutForm->exec();
}

void Tveltrad_form::Open1Click() { BringForward(); }

void Tveltrad_form::Statistics1Click(bool open) {
  if (StatisticsForm1 == nullptr) {
    StatisticsForm1 = new StatisticsForm(core_.Engine().Tally(), this);
    connect(StatisticsForm1, &StatisticsForm::shownChanged, this, [this](bool shown) {
      Statistics1->setChecked(shown);
      core_.Settings().StatisticsOpen = shown ? 1 : 0;
    });
  }
  StatisticsForm1->setVisible(open);
  if (open) StatisticsForm1->raise();
}

FolderViewer* Tveltrad_form::OpenFolder1Click() {
  const QString folder = QFileDialog::getExistingDirectory(this, Text("History of a folder, read only"));
  if (folder.isEmpty()) return nullptr;
  return OpenFolderViewer(folder.toStdString());
}

FolderViewer* Tveltrad_form::OpenFolderViewer(const std::string& folder) {
  auto* viewer = new FolderViewer(folder, kServiceStatusFile, {}, this);
  viewer->setAttribute(Qt::WA_DeleteOnClose);
  viewer->show();
  return viewer;
}

void Tveltrad_form::SetHistoryBackend(HistoryBackend backend) {
  // A window over the former backend's sources goes with it.
  delete HistoryForm1;
  HistoryForm1 = nullptr;
  history_ = std::move(backend);
  const bool available = history_.Available();
  for (QAction* action : {History1, History2}) {
    action->setEnabled(available);
    action->setText(available ? Text("&History") : Text("&History (not available)"));
    action->setToolTip(available ? Text("The stored days of the log folder")
                                 : Text("This build of veltrad has no reader for the stored days"));
  }
}

void Tveltrad_form::History1Click() {
  if (!history_.Available()) return;
  if (HistoryForm1 == nullptr) {
    HistoryForm1 = new HistoryForm(history_, core_.Settings().LogSaveFolder, this);
  } else if (!HistoryForm1->isVisible()) {
    // Days stored meanwhile, and a folder changed in Setup.
    HistoryForm1->SetFolder(core_.Settings().LogSaveFolder);
  }
  HistoryForm1->show();
  if (HistoryForm1->isMinimized()) HistoryForm1->setWindowState(HistoryForm1->windowState() & ~Qt::WindowMinimized);
  HistoryForm1->raise();
  HistoryForm1->activateWindow();
}

void Tveltrad_form::ShowInHistory(std::string_view line) {
  if (!history_.Available()) return;
  // The History shows the lines that wait in the ring after the newest
  // day's stored ones, but lists a day only once its file exists, which the
  // minute's flush makes: in the first minute of a day or of a log folder,
  // the file is made now, empty, as that flush would make it.
  LogFiles& log = core_.Engine().Log();
  if (log.PendingBytes() > 0) log.WriteLog({});
  History1Click();
  HistoryForm1->ShowLine(line);
}

void Tveltrad_form::Quit1Click() {
  quitting_ = true;
  close();
}

void Tveltrad_form::RefreshStatus() {
  const LogFiles& log = core_.Engine().Log();
  const StatusText t = MakeStatusText({.status = core_.Status(),
                                       .logFile = log.LogFileName(),
                                       .logFolder = core_.Settings().LogSaveFolder,
                                       .pendingBytes = log.PendingBytes(),
                                       .viewHeld = View1->Held(),
                                       .waitingLines = View1->WaitingLines()});
  ShowStatus(t);
  const LineTally& tally = core_.Engine().Tally();
  RateGraph->SetHistory(tally.Stats().History(tally.Now(), 60));
}

void Tveltrad_form::ShowStatus(const StatusText& t) {
  auto show = [](StatusField* field, const std::string& full, const std::string& shortForm, const std::string& tip) {
    field->SetTexts(QString::fromStdString(full), QString::fromStdString(shortForm), QString::fromStdString(tip));
  };
  show(StatusReceiving, t.receiving, t.receivingShort, t.receivingTip);
  show(StatusTcp, t.tcp, t.tcpShort, t.tcpTip);
  show(StatusTls, t.tls, t.tlsShort, t.tlsTip);
  StatusTcp->setVisible(!t.tcp.empty());
  StatusTls->setVisible(!t.tls.empty());
  show(StatusForward, t.forward, t.forwardShort, t.forwardTip);
  StatusForward->setVisible(!t.forward.empty());
  show(StatusSpool, t.spool, t.spoolShort, t.spoolTip);
  StatusSpool->setVisible(!t.spool.empty());
  // With those fields the bar is crowded: the receiving field then asks for
  // its short form's room alone, as they do, and shares the rest evenly with
  // the counts and the log rather than taking twice their part.
  const bool crowded = !t.tcp.empty() || !t.tls.empty() || !t.forward.empty() || !t.spool.empty();
  if (crowded != statusCrowded_) {
    statusCrowded_ = crowded;
    StatusReceiving->SetModest(crowded);
    statusBar()->removeWidget(StatusReceiving);
    statusBar()->insertWidget(0, StatusReceiving, crowded ? 1 : 2);
    StatusReceiving->show();
    // The rate graph gives its room to the counts there.
    RateGraph->setVisible(!crowded);
  }
  show(StatusCounts, t.counts, t.countsShort, t.countsTip);
  show(StatusLog, t.log, t.logShort, t.logTip);
  const QString tray = QString::fromStdString(t.tray);
  if (trayIcon_->toolTip() != tray) trayIcon_->setToolTip(tray);
}

void Tveltrad_form::WMShowMainForm() { BringForward(); }

void Tveltrad_form::BringForward() {
  show();
  ClearAlertMark();
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
  View1->ShowEnd();
}

void Tveltrad_form::WMQueryEndSession() {
  core_.RequestEnd(EndRequest::LogOff);
  close();
}

void Tveltrad_form::Interrupt() {
  core_.RequestEnd(EndRequest::Interrupt);
  close();
}

void Tveltrad_form::TaskTrayIconMessage(std::int64_t lParam) {
  if (lParam != WM_LBUTTONDOWN && lParam != WM_RBUTTONDOWN) return;
  const QPoint at = QCursor::pos();
  if (isVisible()) {
    raise();
    activateWindow();
  }
  PopupMenu1->popup(at);
}

void Tveltrad_form::Timer1Timer() { shell::CapturePlacement(*this, core_.Settings().Placement); }

void Tveltrad_form::AddTrayIcon() {
  if (isLiveTaskTray_) return;
  // Where the desktop has no tray this shows nothing; the window behaves the same.
  trayIcon_->show();
  isLiveTaskTray_ = true;
}

void Tveltrad_form::DeleteTrayIcon() {
  if (!isLiveTaskTray_) return;
  trayIcon_->hide();
  isLiveTaskTray_ = false;
}

void Tveltrad_form::HideToTray() {
  AddTrayIcon();
  if (TrayAvailable()()) {
    hide();
  } else {
    // No tray to come back from: the window goes to the task bar instead.
    showMinimized();
  }
}

std::function<bool()>& TrayAvailable() {
  static std::function<bool()> available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  return available;
}

TrayBalloonShow& TrayBalloon() {
  static TrayBalloonShow show = [](QSystemTrayIcon& icon, const QString& title, const QString& text,
                                   QSystemTrayIcon::MessageIcon kind) { icon.showMessage(title, text, kind); };
  return show;
}

std::function<QDBusConnection()>& NotificationBus() {
  static std::function<QDBusConnection()> bus = [] { return QDBusConnection::sessionBus(); };
  return bus;
}

void Tveltrad_form::SetTrayMode(std::uint8_t mode) {
  if (mode == 1) {
    Exit1->setText(Text("&Close"));
    AddTrayIcon();
  } else {
    Exit1->setText(Text("E&xit"));
    DeleteTrayIcon();
  }
}

void EndProgramWhenClosed(Tveltrad_form& form) {
  // exit(), not quit(): quit() first asks every window to close, and the
  // debug window refuses unless the session ends, which would keep a closed
  // server alive.
  QObject::connect(
      &form, &Tveltrad_form::closed, &form, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

}  // namespace server
