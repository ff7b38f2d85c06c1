/*
 * Builds the Setup dialog and carries values between its controls and the server's settings. The
 * constructor lays out and connects the controls but loads nothing; LoadSettings fills them and
 * must run before the dialog is shown, because it also finds the autostart entry that OK acts on.
 * Edits stay in the controls until Button2Click, which checks the stream values before it touches
 * the shared settings, then switches tray mode, writes the keys, handles the autostart entry and
 * closes. The pickers are function objects, so the click handlers do not depend on which dialog
 * answers.
 */
#include "server/setup_form.h"

#include <initializer_list>
#include <utility>

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include "common/names.h"
#include "platform/message_box.h"
#include "server/autostart.h"
#include "server/server_fonts.h"

namespace server {

namespace {

// Returns the widget in its own type, so the constructor can create, name, place and assign a
// control in one expression. The coordinates count from the widget's parent: controls created with
// GroupBox1 as parent are placed within the group, not within the dialog.
template <typename W>
W* Place(W* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

std::optional<QString> ChooseWithFileDialog(QWidget* parent) {
  // An empty start folder: the dialog opens at its own default place.
  const QString folder = QFileDialog::getExistingDirectory(parent, QString(), QString(), QFileDialog::ShowDirsOnly);
  // Qt gives an empty string when the user cancels; as nullopt it makes Button3Click leave the
  // shown folder alone.
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

std::optional<QString> ChooseWithOpenDialog(QWidget* parent, const QString& current) {
  // Starts beside the file already named: "/etc/ssl/a.pem" opens the dialog at "/etc/ssl". An
  // empty field passes no start folder and leaves the place to the dialog.
  const QString start = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
  const QString file = QFileDialog::getOpenFileName(parent, QString(), start,
                                                    QStringLiteral("PEM files (*.pem *.crt *.key);;All files (*)"));
  if (file.isEmpty()) return std::nullopt;
  return file;
}

}  // namespace

// The settings are held by reference, so what OK takes is seen by their owner at once. The two
// choosers start out as the real file dialogs.
TSetupForm1::TSetupForm1(ServerSettings& settings, std::string iniPath, TrayModeSetter setTrayMode, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      settings_(settings),
      iniPath_(std::move(iniPath)),
      setTrayMode_(std::move(setTrayMode)),
      chooseDirectory_(ChooseWithFileDialog),
      chooseFile_(ChooseWithOpenDialog) {
  setObjectName(QStringLiteral("SetupForm1"));
  setWindowTitle(QStringLiteral("Setup"));
  setFont(FormFont());
  // The controls of the first column keep their places; the stream
  // settings take a group of their own to the right.
  setFixedSize(596, 248);

  // Each control is created with a parent, and Qt deletes it together with that parent; the
  // members are plain pointers that must not be deleted.
  CheckBox1 = Place(new QCheckBox(QStringLiteral("Stay in Tasktray"), this), "CheckBox1", 16, 16, 113, 17);
  CheckBox2 = Place(new QCheckBox(QStringLiteral("Stay in Tasktray at Run"), this), "CheckBox2", 16, 40, 161, 17);
  // In the free row between the log folder and the buttons, in the column of
  // the other check boxes, so that the controls above keep their places.
  CheckBox3 = Place(new QCheckBox(QStringLiteral("Start at login"), this), "CheckBox3", 16, 186, 161, 17);
  SpinEdit1 = Place(new QSpinBox(this), "SpinEdit1", 16, 64, 121, 21);
  // 0 is allowed here, unlike in the two stream ports below, whose range starts at 1.
  SpinEdit1->setRange(0, 65535);
  SpinEdit1->setValue(0);
  SpinEdit1->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  Label1 = Place(new QLabel(QStringLiteral("Port Number"), this), "Label1", 148, 69, 64, 12);
  Memo1 = Place(new QPlainTextEdit(this), "Memo1", 16, 93, 185, 81);
  Memo1->setReadOnly(true);
  Label2 = Place(new QLabel(QStringLiteral("Log Folder"), this), "Label2", 208, 93, 54, 12);
  // The labels size themselves to their text, from their designed size up, so
  // that a font wider than the one they were laid out for never cuts them.
  for (QLabel* label : {Label1, Label2}) label->resize(label->size().expandedTo(label->sizeHint()));
  Button3 = Place(new QPushButton(QStringLiteral("Select"), this), "Button3", 208, 144, 75, 25);
  Button1 = Place(new QPushButton(QStringLiteral("Cancel"), this), "Button1", 16, 216, 75, 25);
  Button2 = Place(new QPushButton(QStringLiteral("OK"), this), "Button2", 208, 216, 75, 25);
  // Enter must not press a button the user did not choose.
  for (QPushButton* button : {Button1, Button2, Button3}) button->setAutoDefault(false);

  GroupBox1 = Place(new QGroupBox(QStringLiteral("Receive over TCP and TLS"), this), "GroupBox1", 296, 8, 292, 201);
  CheckBox4 = Place(new QCheckBox(QStringLiteral("Receive over TCP, port"), GroupBox1), "CheckBox4", 12, 24, 170, 17);
  SpinEdit2 = Place(new QSpinBox(GroupBox1), "SpinEdit2", 188, 22, 92, 21);
  CheckBox5 = Place(new QCheckBox(QStringLiteral("Receive over TLS, port"), GroupBox1), "CheckBox5", 12, 50, 170, 17);
  SpinEdit3 = Place(new QSpinBox(GroupBox1), "SpinEdit3", 188, 48, 92, 21);
  for (QSpinBox* port : {SpinEdit2, SpinEdit3}) {
    // With a lower limit of 1 a typed 0 is an unfinished entry; it ends as 1, the nearest allowed
    // value, instead of falling back to the number shown before.
    port->setRange(1, 65535);
    port->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  }
  Label3 = Place(new QLabel(QStringLiteral("Certificate file (PEM)"), GroupBox1), "Label3", 12, 76, 240, 14);
  Edit1 = Place(new QLineEdit(GroupBox1), "Edit1", 12, 92, 236, 21);
  Button4 = Place(new QPushButton(QStringLiteral("..."), GroupBox1), "Button4", 252, 91, 28, 23);
  Label4 =
      Place(new QLabel(QStringLiteral("Key file (readable by its owner only)"), GroupBox1), "Label4", 12, 118, 240, 14);
  Edit2 = Place(new QLineEdit(GroupBox1), "Edit2", 12, 134, 236, 21);
  Button5 = Place(new QPushButton(QStringLiteral("..."), GroupBox1), "Button5", 252, 133, 28, 23);
  Label5 = Place(new QLabel(QStringLiteral("CA file: clients must show a certificate"), GroupBox1), "Label5", 12, 160,
                 240, 14);
  Edit3 = Place(new QLineEdit(GroupBox1), "Edit3", 12, 176, 236, 21);
  Button6 = Place(new QPushButton(QStringLiteral("..."), GroupBox1), "Button6", 252, 175, 28, 23);
  Edit3->setPlaceholderText(QStringLiteral("none: any client may connect"));
  for (QLabel* label : {Label3, Label4, Label5}) label->resize(label->size().expandedTo(label->sizeHint()));
  for (QPushButton* button : {Button4, Button5, Button6}) button->setAutoDefault(false);

  // The signal comes only when a box changes its state. LoadSettings therefore calls
  // ShowStreamEnabling itself, for boxes that already stood as the settings say.
  connect(CheckBox4, &QCheckBox::toggled, this, &TSetupForm1::ShowStreamEnabling);
  connect(CheckBox5, &QCheckBox::toggled, this, &TSetupForm1::ShowStreamEnabling);
  connect(Button4, &QPushButton::clicked, this, [this] { ChooseFileFor(Edit1); });
  connect(Button5, &QPushButton::clicked, this, [this] { ChooseFileFor(Edit2); });
  connect(Button6, &QPushButton::clicked, this, [this] { ChooseFileFor(Edit3); });
  connect(Button3, &QPushButton::clicked, this, &TSetupForm1::Button3Click);
  connect(Button1, &QPushButton::clicked, this, &TSetupForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TSetupForm1::Button2Click);
}

// Sets every input again, so edits left from an earlier, cancelled showing are dropped.
void TSetupForm1::LoadSettings() {
  CheckBox1->setChecked(settings_.StayInTray != 0);
  CheckBox2->setChecked(settings_.StayInTrayAtRun != 0);
  SpinEdit1->setValue(PortForDialog(settings_.PortNumber));
  Memo1->setPlainText(QString::fromStdString(settings_.LogSaveFolder));
  // Only 1 counts as on: a stored 2 shows as off, and the next OK turns it into 0. The tray flags
  // above take any nonzero value as on.
  CheckBox4->setChecked(settings_.TcpReceive == 1);
  // The spin box brings the value into its range: a stored 0 shows as 1, and OK then takes that 1.
  SpinEdit2->setValue(settings_.TcpPortNumber);
  CheckBox5->setChecked(settings_.TlsReceive == 1);
  SpinEdit3->setValue(settings_.TlsPortNumber);
  Edit1->setText(QString::fromStdString(settings_.TlsCertFile));
  Edit2->setText(QString::fromStdString(settings_.TlsKeyFile));
  Edit3->setText(QString::fromStdString(settings_.TlsCaFile));
  ShowStreamEnabling();

  // The entry is looked at anew each time: the user may have removed or made
  // it by hand in the meantime.
  bool exists = false;
  // The second call needs the path from the first, so it runs only after a success. An error from
  // either one clears the path, which disables the box below and makes Button2Click skip the
  // entry.
  platform::Error err = autostart::OwnEntryPath(autostartEntry_);
  if (err.ok()) err = autostart::EntryExists(autostartEntry_, exists);
  if (!err.ok()) autostartEntry_.clear();
  CheckBox3->setChecked(exists);
  CheckBox3->setEnabled(err.ok());
  CheckBox3->setToolTip(err.ok() ? QString::fromStdString(autostartEntry_)
                                 : QString::fromStdString("Cannot tell: " + err.Describe()));
}

void TSetupForm1::Button2Click() {
  // The stream values go into a copy first. If the check finds a problem, the dialog stays open
  // for a correction and the shared settings are still as they were.
  ServerSettings streams = settings_;
  streams.TcpReceive = CheckBox4->isChecked() ? 1 : 0;
  streams.TcpPortNumber = SpinEdit2->value();
  streams.TlsReceive = CheckBox5->isChecked() ? 1 : 0;
  streams.TlsPortNumber = SpinEdit3->value();
  // Blanks around a pasted path are dropped, so a field holding only blanks counts as empty.
  streams.TlsCertFile = Edit1->text().trimmed().toStdString();
  streams.TlsKeyFile = Edit2->text().trimmed().toStdString();
  streams.TlsCaFile = Edit3->text().trimmed().toStdString();
  if (const std::string problem = TlsFilesProblem(streams); !problem.empty()) {
    platform::ShowMessageBox(
        {.caption = names::kServerCaption, .text = problem, .icon = platform::MessageBoxIcon::Warning});
    return;
  }
  // The check has passed; from here on the shared settings change, and no later step takes the
  // values back.
  settings_.TcpReceive = streams.TcpReceive;
  settings_.TcpPortNumber = streams.TcpPortNumber;
  settings_.TlsReceive = streams.TlsReceive;
  settings_.TlsPortNumber = streams.TlsPortNumber;
  settings_.TlsCertFile = streams.TlsCertFile;
  settings_.TlsKeyFile = streams.TlsKeyFile;
  settings_.TlsCaFile = streams.TlsCaFile;
  settings_.StayInTray = CheckBox1->isChecked() ? 1 : 0;
  settings_.StayInTrayAtRun = CheckBox2->isChecked() ? 1 : 0;
  // The setter may be an empty function, and calling an empty std::function would throw.
  if (setTrayMode_) setTrayMode_(settings_.StayInTray);
  settings_.PortNumber = SpinEdit1->value();
  settings_.LogSaveFolder = Memo1->toPlainText().toStdString();
  // A failed write is only remembered for LastWriteError; the OK goes on.
  lastWriteError_ = WriteSetupKeys(settings_, iniPath_).code();
  // Cleared first, so an error from an earlier OK does not stay when the entry is skipped this
  // time.
  lastAutostartError_ = platform::Error();
  // Empty when LoadSettings could not find out about the entry. The box is then unchecked for lack
  // of knowledge, and acting on it could remove an entry the user wants.
  if (!autostartEntry_.empty()) {
    const bool wanted = CheckBox3->isChecked();
    lastAutostartError_ = wanted ? autostart::WriteOwnEntry(autostartEntry_) : autostart::RemoveEntry(autostartEntry_);
    if (!lastAutostartError_.ok()) {
      platform::ShowMessageBox({.caption = names::kServerCaption,
                                .text = std::string(wanted ? "Start at login could not be switched on: "
                                                           : "Start at login could not be switched off: ") +
                                        lastAutostartError_.Describe(),
                                .icon = platform::MessageBoxIcon::Warning,
                                .toStderr = true});
    }
  }
  // Reached after failed writes too: the values in memory are already in use.
  accept();
}

void TSetupForm1::Button1Click() { reject(); }

void TSetupForm1::Button3Click() {
  // The memo is read-only to the user, so its folder changes only here and in LoadSettings. The
  // settings get it at OK.
  if (const std::optional<QString> folder = chooseDirectory_(this)) Memo1->setPlainText(*folder);
}

// Serves the three "..." buttons. The field's present text sets where the chooser starts, and a
// cancel leaves that text as it is.
void TSetupForm1::ChooseFileFor(QLineEdit* field) {
  if (const std::optional<QString> file = chooseFile_(this, field->text())) field->setText(*file);
}

void TSetupForm1::ShowStreamEnabling() {
  // A switched-off listener's values stay as they are, only greyed.
  SpinEdit2->setEnabled(CheckBox4->isChecked());
  const bool tls = CheckBox5->isChecked();
  // The list type is spelled out because the elements point to different widget classes, from
  // which no common type would be deduced. Disabled fields keep their text, so Button2Click still
  // reads and saves it.
  for (QWidget* widget : std::initializer_list<QWidget*>{SpinEdit3, Label3, Edit1, Button4, Label4, Edit2, Button5,
                                                         Label5, Edit3, Button6}) {
    widget->setEnabled(tls);
  }
}

}  // namespace server
