#include "sender/forms/udp_send_unit.h"

#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>

#include "common/names.h"
#include "common/widgets/about_form.h"
#include "common/widgets/form_style.h"
#include "common/widgets/window_shell.h"
#include "platform/report.h"
#include "platform/widgets/message_box.h"
#include "sender/forms/setup_unit.h"

namespace sender {

namespace {

// The memo keeps the newest lines only; lines the user typed count too.
constexpr int kMemoLinesMax = 100;

constexpr int kSecondTickMs = 1000;
// Where the window is, noted slowly until it is first activated, then five
// times a second.
constexpr int kPlacementTickFirstMs = 1000;
constexpr int kPlacementTickMs = 200;

QAction* AddItem(QMenu* menu, const char* text, const char* name) {
  QAction* action = menu->addAction(QString::fromLatin1(text));
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

QMenu* AddMenu(QMenuBar* bar, const char* text, const char* name) {
  QMenu* menu = bar->addMenu(QString::fromLatin1(text));
  menu->setObjectName(QString::fromLatin1(name));
  menu->menuAction()->setObjectName(QString::fromLatin1(name));
  return menu;
}

}  // namespace

Tpondrel_Form1::Tpondrel_Form1(std::string iniPath, QWidget* parent)
    : QMainWindow(parent), core_(std::move(iniPath), *this) {
  setObjectName(QStringLiteral("pondrel_Form1"));
  setWindowTitle(QString::fromLatin1(names::kSenderCaption));
  setFont(FormFont());
  const QIcon icon = shell::ProgramIcon("pondrel");
  // The About dialog shows the program's icon.
  QApplication::setWindowIcon(icon);
  setWindowIcon(icon);
  resize(280, 237);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setCentralWidget(Memo1);

  QMenu* File1 = AddMenu(menuBar(), "&File", "File1");
  connect(AddItem(File1, "E&xit", "Exit1"), &QAction::triggered, this, [this] { Exit1Click(); });
  Setup1 = AddMenu(menuBar(), "S&etup", "Setup1");
  connect(AddItem(Setup1, "&Setup", "Setup2"), &QAction::triggered, this, [this] { Setup2Click(); });
  QMenu* Send1 = AddMenu(menuBar(), "&Send", "Send1");
  Start1 = AddItem(Send1, "&Start", "Start1");
  connect(Start1, &QAction::triggered, this, [this] { Start1Click(); });
  connect(AddItem(Send1, "Sto&p", "Stop1"), &QAction::triggered, this, [this] { Stop1Click(); });
  ClearCounter1 = AddItem(Send1, "&ClearPacketNum", "ClearCounter1");
  connect(ClearCounter1, &QAction::triggered, this, [this] { ClearCounter1Click(); });
  QMenu* About1 = AddMenu(menuBar(), "&About", "About1");
  connect(AddItem(About1, "&About", "About2"), &QAction::triggered, this, [this] { About2Click(); });

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(SendSettings{}.TimeInterval);  // each run sets its own
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  Timer2 = new QTimer(this);
  Timer2->setObjectName(QStringLiteral("Timer2"));
  Timer2->setInterval(kSecondTickMs);
  connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
  Timer3 = new QTimer(this);
  Timer3->setObjectName(QStringLiteral("Timer3"));
  connect(Timer3, &QTimer::timeout, this, [this] { Timer3Timer(); });
  Timer3->start(kPlacementTickFirstMs);

  FormCreate();

  setupForm_ = new TSetupForm1(core_.settings(), this);
  aboutForm_ = new TAboutForm(this);

  const platform::Error err = endpoint_.Listen(names::kSenderClass, names::kSenderCaption, {}, [this] {
    // A second start asks for the window: brought forward, not restored.
    raise();
    activateWindow();
  });
  if (!err.ok()) platform::ReportError("window endpoint", err);
}

Tpondrel_Form1::~Tpondrel_Form1() = default;

void Tpondrel_Form1::FormCreate() {
  core_.Start();
  shell::WindowPlacement& placement = core_.placement();
  shell::BringOnVirtualScreen(placement);
  shell::PlaceWindow(*this, placement);
  setWindowState(shell::ToQtState(placement.state));
}

bool Tpondrel_Form1::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) FormActivate();
  return QMainWindow::event(event);
}

void Tpondrel_Form1::FormActivate() {
  if (!firstActivate_) return;
  firstActivate_ = false;
  setWindowState(shell::ToQtState(core_.placement().state));
  Timer3->start(kPlacementTickMs);
}

void Tpondrel_Form1::Timer3Timer() { shell::CapturePlacement(*this, core_.placement()); }

void Tpondrel_Form1::CloseFor(CloseReason reason) {
  closeReason_ = reason;
  close();
}

void Tpondrel_Form1::closeEvent(QCloseEvent* event) {
  // The close always goes ahead, also when the settings could not be saved.
  core_.Close(closeReason_);
  closeReason_ = CloseReason::User;
  setupForm_->close();
  aboutForm_->close();
  event->accept();
}

void Tpondrel_Form1::Setup2Click() { setupForm_->Open(); }

void Tpondrel_Form1::About2Click() {
  aboutForm_->ShowModeless(QString::fromLatin1(about::kSenderProgram), QString::fromLatin1(about::kSenderReleaseDate));
}

void Tpondrel_Form1::AppendLine(const std::string& line) {
  QString text = Memo1->toPlainText();
  text += QString::fromStdString(line).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // Lines, not counting the empty one after a final line break.
  qsizetype lines = text.count(QLatin1Char('\n')) + (text.isEmpty() || text.endsWith(QLatin1Char('\n')) ? 0 : 1);
  qsizetype start = 0;
  for (; lines > kMemoLinesMax; --lines) start = text.indexOf(QLatin1Char('\n'), start) + 1;
  Memo1->setPlainText(text.mid(start));
  Memo1->moveCursor(QTextCursor::End);
}

void Tpondrel_Form1::SetRunning(bool running, std::int32_t intervalMs) {
  if (running) {
    // A send interval of 0 or less sends nothing: the timer does not run.
    if (intervalMs > 0) {
      Timer1->start(intervalMs);
    } else {
      Timer1->stop();
    }
    Timer2->start();
  } else {
    Timer1->stop();
    Timer2->stop();
  }
  Start1->setEnabled(!running);
  ClearCounter1->setEnabled(!running);
  Setup1->menuAction()->setEnabled(!running);
}

void Tpondrel_Form1::ReportError(const std::string& text) {
  platform::ShowMessageBox(
      {names::kSenderCaption, text, platform::MessageBoxIcon::Critical, platform::MessageBoxButtons::Ok});
}

}  // namespace sender
