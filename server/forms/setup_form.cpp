/*
 * Builds a fixed-size modal form, fills it from a shared settings object and, on OK, moves the
 * edited values back there, to the ini file and to the autostart entry. LoadSettings must run
 * before each showing: the constructor only lays out widgets and connects them, and the dialog
 * object is reused, so edits left by an earlier Cancel are still in the fields until then. In
 * between, edits live in the widgets alone, and the enabling methods derive what is greyed from
 * the check boxes and the transport box. Button2Click first gathers the stream and forwarding
 * values into a copy, so a refused combination leaves the shared settings untouched. The autostart
 * path found by LoadSettings is kept for Button2Click, which skips that step when the path is
 * empty.
 */
#include "server/forms/setup_form.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include "common/names.h"
#include "platform/widgets/message_box.h"
#include "server/core/autostart.h"
#include "server/forms/server_fonts.h"

namespace server {

namespace {

// Returns the widget under its own type, so that creating, naming, placing and storing it fit in
// one expression. The widget must already have its parent: Qt's parent owns and deletes it, and
// the coordinates count from that parent's corner. SpinEdit2 at 188, 22 inside GroupBox1 at 296, 8
// therefore appears at 484, 30 in the dialog.
template <typename W>
W* Place(W* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

// A spin box for a setting takes the setting's range, and a value typed
// beyond it becomes its nearest end.
void SetRange(QSpinBox* spin, settings::Range range) {
  // QSpinBox counts in int, so both ends of the range must fit in one. The range also binds
  // setValue: a stored setting outside it is shown as the nearest end, and the next OK stores that
  // end.
  spin->setRange(static_cast<int>(range.min), static_cast<int>(range.max));
  spin->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

// A spin box of a setting for which 0 is off: the table's range, its unit,
// the word shown for 0 and what it does.
QSpinBox* OffSpin(QSpinBox* spin, settings::Range range, const char* unit, const char* off, const char* tip) {
  SetRange(spin, range);
  spin->setSuffix(QString::fromUtf8(unit));
  // Qt shows this text, without the suffix, at the spin box's minimum and not at 0 as such. It
  // means "off" only while the setting's range starts at 0.
  spin->setSpecialValueText(QString::fromUtf8(off));
  spin->setToolTip(QString::fromUtf8(tip));
  return spin;
}

// The default for chooseDirectory_. Qt returns an empty string when the user cancels, which
// becomes nullopt here so that the caller leaves the shown folder alone.
std::optional<QString> ChooseWithFileDialog(QWidget* parent) {
  // An empty start folder: the dialog opens at its own default place.
  const QString folder = QFileDialog::getExistingDirectory(parent, QString(), QString(), QFileDialog::ShowDirsOnly);
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

// The default for chooseFile_. It opens in the folder of the file named now: for
// /etc/ssl/server.pem that is /etc/ssl, and a relative name is resolved against the working
// directory. An empty field gives an empty start, leaving the place to the dialog.
std::optional<QString> ChooseWithOpenDialog(QWidget* parent, const QString& current) {
  const QString start = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
  const QString file = QFileDialog::getOpenFileName(parent, QString(), start,
                                                    QStringLiteral("PEM files (*.pem *.crt *.key);;All files (*)"));
  if (file.isEmpty()) return std::nullopt;
  return file;
}

}  // namespace

// Keeps a reference to the settings but its own copy of the ini path. The widgets need no
// deleting, since each has the dialog or one of its groups as parent. No setting is read here
// except for the ranges; the values come with LoadSettings.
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
  // Set before any child is made: the children inherit it, and the size hints that widen the
  // labels further down have to be measured in this font.
  setFont(FormFont());
  // The controls of the first column keep their places; the stream
  // settings and forwarding take a group of their own each to the right.
  setFixedSize(904, 338);

  CheckBox1 = Place(new QCheckBox(QStringLiteral("Stay in Tasktray"), this), "CheckBox1", 16, 16, 113, 17);
  CheckBox2 = Place(new QCheckBox(QStringLiteral("Stay in Tasktray at Run"), this), "CheckBox2", 16, 40, 161, 17);
  // In the free row between the log folder and the buttons, in the column of
  // the other check boxes, so that the controls above keep their places.
  CheckBox3 = Place(new QCheckBox(QStringLiteral("Start at login"), this), "CheckBox3", 16, 186, 161, 17);
  SpinEdit1 = Place(new QSpinBox(this), "SpinEdit1", 16, 64, 121, 21);
  SpinEdit1->setRange(0, 65535);
  SpinEdit1->setValue(0);
  SpinEdit1->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  Label1 = Place(new QLabel(QStringLiteral("Port Number"), this), "Label1", 148, 69, 64, 12);
  Memo1 = Place(new QPlainTextEdit(this), "Memo1", 16, 93, 185, 81);
  // Read-only, so the folder changes only through LoadSettings and the Select button, and OK can
  // take the text as it stands.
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

  // The groups are laid out by hand with gaps of 8 pixels: this one spans 296 to 588, GroupBox2
  // runs from 596 to 896 in a dialog 904 wide, and GroupBox3 ends at 330 of 338. Widening one
  // means moving its neighbours and changing the fixed size too.
  GroupBox1 = Place(new QGroupBox(QStringLiteral("Receive over TCP and TLS"), this), "GroupBox1", 296, 8, 292, 201);
  CheckBox4 = Place(new QCheckBox(QStringLiteral("Receive over TCP, port"), GroupBox1), "CheckBox4", 12, 24, 170, 17);
  SpinEdit2 = Place(new QSpinBox(GroupBox1), "SpinEdit2", 188, 22, 92, 21);
  CheckBox5 = Place(new QCheckBox(QStringLiteral("Receive over TLS, port"), GroupBox1), "CheckBox5", 12, 50, 170, 17);
  SpinEdit3 = Place(new QSpinBox(GroupBox1), "SpinEdit3", 188, 48, 92, 21);
  // The ranges have to be in place before LoadSettings sets values. A new QSpinBox goes from 0 to
  // 99, so a port of 6514 would be cut to 99 without this.
  SetRange(SpinEdit2, RangeOf(&ServerSettings::TcpPortNumber));
  SetRange(SpinEdit3, RangeOf(&ServerSettings::TlsPortNumber));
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

  // Forwarding in a third column, its labels left of their fields so that
  // the group ends where the first column's buttons do.
  GroupBox2 =
      Place(new QGroupBox(QStringLiteral("Forward to a central collector"), this), "GroupBox2", 596, 8, 300, 232);
  CheckBox6 =
      Place(new QCheckBox(QStringLiteral("Forward received messages"), GroupBox2), "CheckBox6", 12, 24, 276, 17);
  Label6 = Place(new QLabel(QStringLiteral("Host, port"), GroupBox2), "Label6", 12, 51, 64, 14);
  Edit4 = Place(new QLineEdit(GroupBox2), "Edit4", 80, 48, 140, 21);
  Edit4->setPlaceholderText(QStringLiteral("name or address"));
  SpinEdit4 = Place(new QSpinBox(GroupBox2), "SpinEdit4", 224, 48, 64, 21);
  SetRange(SpinEdit4, RangeOf(&ServerSettings::ForwardPort));
  Label7 = Place(new QLabel(QStringLiteral("Transport"), GroupBox2), "Label7", 12, 77, 64, 14);
  ComboBox1 = Place(new QComboBox(GroupBox2), "ComboBox1", 80, 74, 72, 21);
  // The index is stored as the setting's value, so the order must stay that of kForwardUdp to
  // kForwardTls. Adding the first item already changes the current index; as the connection is
  // made further down, that change does not reach FollowTransportPort.
  ComboBox1->addItems({QStringLiteral("UDP"), QStringLiteral("TCP"), QStringLiteral("TLS")});
  Label8 = Place(new QLabel(QStringLiteral("Queue size"), GroupBox2), "Label8", 12, 103, 64, 14);
  SpinEdit5 = Place(new QSpinBox(GroupBox2), "SpinEdit5", 80, 100, 96, 21);
  SetRange(SpinEdit5, RangeOf(&ServerSettings::ForwardQueueMB));
  SpinEdit5->setSuffix(QStringLiteral(" MiB"));
  SpinEdit5->setToolTip(
      QStringLiteral("What may wait while the collector cannot take it; beyond it, new messages are dropped and "
                     "counted."));
  // The overflow spool's bound, under the stream settings' group.
  Label12 = Place(new QLabel(QStringLiteral("Overflow spool"), this), "Label12", 296, 221, 90, 14);
  SpinEdit6 = Place(new QSpinBox(this), "SpinEdit6", 392, 218, 110, 21);
  SetRange(SpinEdit6, RangeOf(&ServerSettings::SpoolMB));
  SpinEdit6->setSuffix(QStringLiteral(" MiB"));
  // As in OffSpin, the word stands for the range's minimum, so it fits the tooltip's 0 only while
  // the range of SpoolMB starts there.
  SpinEdit6->setSpecialValueText(QStringLiteral("off"));
  SpinEdit6->setToolTip(
      QStringLiteral("What the receiver may keep on disk while the receive ring is full; beyond it, or with no "
                     "spool (0), new lines are lost and counted."));
  // The old days' upkeep, under the stream settings and forwarding.
  GroupBox3 = Place(new QGroupBox(QStringLiteral("Log files"), this), "GroupBox3", 296, 246, 600, 84);
  Label13 = Place(new QLabel(QStringLiteral("Keep"), GroupBox3), "Label13", 12, 27, 40, 14);
  // Place hands back the same spin box it was given, so OffSpin can finish it and the member still
  // gets the typed pointer. The range comes from the settings' own table, which keeps the dialog's
  // limits and the setting's in step.
  SpinEdit7 = OffSpin(Place(new QSpinBox(GroupBox3), "SpinEdit7", 56, 24, 110, 21),
                      RangeOf(&ServerSettings::LogKeepDays), " days", "every day",
                      "Days older than this are removed from the log folder (1 keeps only today's file); "
                      "today's file is never removed.");
  Label14 = Place(new QLabel(QStringLiteral("Keep under"), GroupBox3), "Label14", 184, 27, 76, 14);
  SpinEdit8 = OffSpin(Place(new QSpinBox(GroupBox3), "SpinEdit8", 268, 24, 110, 21),
                      RangeOf(&ServerSettings::LogKeepGiB), " GiB", "any size",
                      "Beyond this, whole days are removed from the log folder, oldest first; today's file is "
                      "never removed.");
  Label15 = Place(new QLabel(QStringLiteral("Compress after"), GroupBox3), "Label15", 392, 27, 92, 14);
  SpinEdit9 = OffSpin(Place(new QSpinBox(GroupBox3), "SpinEdit9", 492, 24, 96, 21),
                      RangeOf(&ServerSettings::LogCompressDays), " days", "never",
                      "Days older than this become log-YYYY-MM-DD.log.gz, which zless, zgrep and the History "
                      "window read (1: the days before yesterday).");
  for (QLabel* label : {Label13, Label14, Label15}) label->resize(label->size().expandedTo(label->sizeHint()));
  CheckBox8 = Place(new QCheckBox(QStringLiteral("A file per sender: a folder for each address"), GroupBox3),
                    "CheckBox8", 12, 54, 576, 17);
  CheckBox8->setToolTip(
      QStringLiteral("Each sender's lines go into HOST/log-YYYY-MM-DD.log in the log folder, "
                     "from the next line on; what is stored stays where it is."));
  CheckBox7 = Place(new QCheckBox(QStringLiteral("Add a syslog header to messages without one"), GroupBox2),
                    "CheckBox7", 12, 126, 276, 17);
  Label9 = Place(new QLabel(QStringLiteral("CA file"), GroupBox2), "Label9", 12, 153, 64, 14);
  Edit5 = Place(new QLineEdit(GroupBox2), "Edit5", 80, 150, 176, 21);
  Button7 = Place(new QPushButton(QStringLiteral("..."), GroupBox2), "Button7", 260, 149, 28, 23);
  Edit5->setPlaceholderText(QStringLiteral("none: the system's CAs"));
  Label10 = Place(new QLabel(QStringLiteral("Client cert"), GroupBox2), "Label10", 12, 179, 64, 14);
  Edit6 = Place(new QLineEdit(GroupBox2), "Edit6", 80, 176, 176, 21);
  Button8 = Place(new QPushButton(QStringLiteral("..."), GroupBox2), "Button8", 260, 175, 28, 23);
  Label11 = Place(new QLabel(QStringLiteral("Client key"), GroupBox2), "Label11", 12, 205, 64, 14);
  Edit7 = Place(new QLineEdit(GroupBox2), "Edit7", 80, 202, 176, 21);
  Button9 = Place(new QPushButton(QStringLiteral("..."), GroupBox2), "Button9", 260, 201, 28, 23);
  for (QLineEdit* file : {Edit6, Edit7}) file->setPlaceholderText(QStringLiteral("none"));
  Edit5->setToolTip(QStringLiteral("TLS: the collector's certificate must be signed by a CA in this PEM file."));
  Edit6->setToolTip(QStringLiteral("TLS: a certificate (PEM) to show the collector; needs its key."));
  Edit7->setToolTip(QStringLiteral("TLS: the client certificate's key (PEM), readable by its owner only."));
  for (QLabel* label : {Label6, Label7, Label8, Label9, Label10, Label11, Label12}) {
    label->resize(label->size().expandedTo(label->sizeHint()));
  }
  // As the labels: the long check box text is never cut by a wider font.
  CheckBox7->resize(CheckBox7->size().expandedTo(CheckBox7->sizeHint()));
  for (QPushButton* button : {Button7, Button8, Button9}) button->setAutoDefault(false);

  // Connected after all widgets exist, because the handlers touch many of them. Both switches
  // share one handler, which reads the boxes afresh instead of using the signal's argument, so the
  // order of the signals does not matter.
  connect(CheckBox4, &QCheckBox::toggled, this, &TSetupForm1::ShowStreamEnabling);
  connect(CheckBox5, &QCheckBox::toggled, this, &TSetupForm1::ShowStreamEnabling);
  // The field is passed by the lambda so that one method serves all six "..." buttons. With the
  // dialog as context object, the connection ends when the dialog is destroyed.
  connect(Button4, &QPushButton::clicked, this, [this] { ChooseFileFor(Edit1); });
  connect(Button5, &QPushButton::clicked, this, [this] { ChooseFileFor(Edit2); });
  connect(Button6, &QPushButton::clicked, this, [this] { ChooseFileFor(Edit3); });
  connect(CheckBox6, &QCheckBox::toggled, this, &TSetupForm1::ShowForwardEnabling);
  // This signal comes for changes made by code as well as by the user, so LoadSettings also passes
  // through here when it sets a different transport.
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this](int transport) {
    FollowTransportPort(transport);
    ShowForwardEnabling();
  });
  connect(Button7, &QPushButton::clicked, this, [this] { ChooseFileFor(Edit5); });
  connect(Button8, &QPushButton::clicked, this, [this] { ChooseFileFor(Edit6); });
  connect(Button9, &QPushButton::clicked, this, [this] { ChooseFileFor(Edit7); });
  connect(Button3, &QPushButton::clicked, this, &TSetupForm1::Button3Click);
  connect(Button1, &QPushButton::clicked, this, &TSetupForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TSetupForm1::Button2Click);
}

// Overwrites every editable field from the settings. Qt's change signals come only when a value
// really changes, so the greying cannot be left to them; the two enabling methods are called
// outright.
void TSetupForm1::LoadSettings() {
  CheckBox1->setChecked(settings_.StayInTray != 0);
  CheckBox2->setChecked(settings_.StayInTrayAtRun != 0);
  SpinEdit1->setValue(PortForDialog(settings_.PortNumber));
  Memo1->setPlainText(QString::fromStdString(settings_.LogSaveFolder));
  // Here and for the other switches compared with 1, only 1 counts as on, while the two tray flags
  // take any nonzero value. A stored 2 would show this box unchecked, and OK would then store 0.
  CheckBox4->setChecked(settings_.TcpReceive == 1);
  SpinEdit2->setValue(settings_.TcpPortNumber);
  CheckBox5->setChecked(settings_.TlsReceive == 1);
  SpinEdit3->setValue(settings_.TlsPortNumber);
  Edit1->setText(QString::fromStdString(settings_.TlsCertFile));
  Edit2->setText(QString::fromStdString(settings_.TlsKeyFile));
  Edit3->setText(QString::fromStdString(settings_.TlsCaFile));
  // Needed when both boxes already had the loaded state: no toggled signal comes then, and on the
  // first showing the TCP and TLS fields would still be enabled beside unchecked boxes.
  ShowStreamEnabling();
  CheckBox6->setChecked(settings_.Forward == 1);
  Edit4->setText(QString::fromStdString(settings_.ForwardHost));
  // The transport first: its change may move the port, which is set next.
  ComboBox1->setCurrentIndex(std::clamp(settings_.ForwardTransport, kForwardUdp, kForwardTls));
  // With TLS and port 514 stored and the field still at 514, choosing TLS above moves the field to
  // 6514, and this line puts the stored 514 back. In the other order the dialog would show a port
  // that is not the stored one.
  SpinEdit4->setValue(settings_.ForwardPort);
  SpinEdit5->setValue(settings_.ForwardQueueMB);
  SpinEdit6->setValue(settings_.SpoolMB);
  SpinEdit7->setValue(settings_.LogKeepDays);
  SpinEdit8->setValue(settings_.LogKeepGiB);
  SpinEdit9->setValue(settings_.LogCompressDays);
  CheckBox8->setChecked(settings_.LogFilePerHost == 1);
  CheckBox7->setChecked(settings_.ForwardAddHeader == 1);
  Edit5->setText(QString::fromStdString(settings_.ForwardCaFile));
  Edit6->setText(QString::fromStdString(settings_.ForwardCertFile));
  Edit7->setText(QString::fromStdString(settings_.ForwardKeyFile));
  // Also needed when neither the switch nor the transport changed, since no signal has then set
  // the greying.
  ShowForwardEnabling();

  // The entry is looked at anew each time: the user may have removed or made
  // it by hand in the meantime.
  bool exists = false;
  // The two steps share one error: the entry is looked for only if its path could be found, and a
  // failure of either one disables the box below.
  platform::Error err = autostart::OwnEntryPath(autostartEntry_);
  if (err.ok()) err = autostart::EntryExists(autostartEntry_, exists);
  // The empty path is the sign for Button2Click to leave the entry alone. Without it, an unchecked
  // box that only means "cannot tell" would be taken as a wish to remove the entry.
  if (!err.ok()) autostartEntry_.clear();
  CheckBox3->setChecked(exists);
  CheckBox3->setEnabled(err.ok());
  CheckBox3->setToolTip(err.ok() ? QString::fromStdString(autostartEntry_)
                                 : QString::fromStdString("Cannot tell: " + err.Describe()));
}

// Works in three stages: gather and check on a copy, take the values into the shared settings,
// then write the ini file and the autostart entry. Only the check can keep the dialog open;
// failures of the later writes are recorded and the dialog closes all the same.
void TSetupForm1::Button2Click() {
  // Starts from the current settings so that the checks see a complete object, with the fields
  // this dialog does not edit at their real values.
  ServerSettings streams = settings_;
  streams.TcpReceive = CheckBox4->isChecked() ? 1 : 0;
  streams.TcpPortNumber = SpinEdit2->value();
  streams.TlsReceive = CheckBox5->isChecked() ? 1 : 0;
  streams.TlsPortNumber = SpinEdit3->value();
  // Trimmed, as are the other file names and the host, so that a field holding only blanks counts
  // as empty.
  streams.TlsCertFile = Edit1->text().trimmed().toStdString();
  streams.TlsKeyFile = Edit2->text().trimmed().toStdString();
  streams.TlsCaFile = Edit3->text().trimmed().toStdString();
  streams.Forward = CheckBox6->isChecked() ? 1 : 0;
  streams.ForwardHost = Edit4->text().trimmed().toStdString();
  streams.ForwardPort = SpinEdit4->value();
  // The item's index is the setting's value, with no table in between.
  streams.ForwardTransport = ComboBox1->currentIndex();
  streams.ForwardQueueMB = SpinEdit5->value();
  streams.ForwardAddHeader = CheckBox7->isChecked() ? 1 : 0;
  streams.ForwardCaFile = Edit5->text().trimmed().toStdString();
  streams.ForwardCertFile = Edit6->text().trimmed().toStdString();
  streams.ForwardKeyFile = Edit7->text().trimmed().toStdString();
  std::string problem = TlsFilesProblem(streams);
  // Asked only when the TLS files passed, so one press of OK names one problem; a second one shows
  // up at the next press.
  if (problem.empty()) problem = ForwardProblem(streams);
  if (!problem.empty()) {
    platform::ShowMessageBox(
        {.caption = names::kServerCaption, .text = problem, .icon = platform::MessageBoxIcon::Warning});
    return;
  }
  // From here on the values are taken. The checked fields are copied one by one, so a new setting
  // in the stream or forwarding groups needs a line here as well as in the copy above, or its edit
  // is lost on OK.
  settings_.TcpReceive = streams.TcpReceive;
  settings_.TcpPortNumber = streams.TcpPortNumber;
  settings_.TlsReceive = streams.TlsReceive;
  settings_.TlsPortNumber = streams.TlsPortNumber;
  settings_.TlsCertFile = streams.TlsCertFile;
  settings_.TlsKeyFile = streams.TlsKeyFile;
  settings_.TlsCaFile = streams.TlsCaFile;
  settings_.Forward = streams.Forward;
  settings_.ForwardHost = streams.ForwardHost;
  settings_.ForwardPort = streams.ForwardPort;
  settings_.ForwardTransport = streams.ForwardTransport;
  settings_.ForwardQueueMB = streams.ForwardQueueMB;
  settings_.ForwardAddHeader = streams.ForwardAddHeader;
  settings_.ForwardCaFile = streams.ForwardCaFile;
  settings_.ForwardCertFile = streams.ForwardCertFile;
  settings_.ForwardKeyFile = streams.ForwardKeyFile;
  // These and the values below go straight from the widgets, since neither of the two checks is
  // given them; the spin boxes' ranges are what bounds the numbers.
  settings_.SpoolMB = SpinEdit6->value();
  settings_.LogKeepDays = SpinEdit7->value();
  settings_.LogKeepGiB = SpinEdit8->value();
  settings_.LogCompressDays = SpinEdit9->value();
  settings_.LogFilePerHost = CheckBox8->isChecked() ? 1 : 0;
  settings_.StayInTray = CheckBox1->isChecked() ? 1 : 0;
  settings_.StayInTrayAtRun = CheckBox2->isChecked() ? 1 : 0;
  // Runs before the port and the folder are taken and before the file is written, so the callback
  // still finds the old values of those two. The test is there because calling an empty
  // std::function throws.
  if (setTrayMode_) setTrayMode_(settings_.StayInTray);
  settings_.PortNumber = SpinEdit1->value();
  settings_.LogSaveFolder = Memo1->toPlainText().toStdString();
  // A failed write does not stop the steps after it: the error number is kept for LastWriteError,
  // and the autostart entry is still dealt with.
  lastWriteError_ = WriteSetupKeys(settings_, iniPath_).code();
  // Cleared first, so that an OK which skips the entry does not go on reporting the result of an
  // earlier one.
  lastAutostartError_ = platform::Error();
  if (!autostartEntry_.empty()) {
    const bool wanted = CheckBox3->isChecked();
    // Follows the box alone, without comparing it with what LoadSettings found: a checked box
    // writes the entry again even if it was there, and an unchecked one asks for its removal even
    // if there was none.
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
  accept();
}

// The widgets keep the abandoned edits; the LoadSettings before the next showing replaces them.
void TSetupForm1::Button1Click() { reject(); }

void TSetupForm1::Button3Click() {
  // A nullopt leaves the shown folder as it is. The chooser must hold a function, as it is called
  // without a test; the same goes for chooseFile_.
  if (const std::optional<QString> folder = chooseDirectory_(this)) Memo1->setPlainText(*folder);
}

void TSetupForm1::ChooseFileFor(QLineEdit* field) {
  if (const std::optional<QString> file = chooseFile_(this, field->text())) field->setText(*file);
}

void TSetupForm1::ShowStreamEnabling() {
  // A switched-off listener's values stay as they are, only greyed.
  SpinEdit2->setEnabled(CheckBox4->isChecked());
  const bool tls = CheckBox5->isChecked();
  // The list's type is spelled out because the pointers are of different widget classes, from
  // which the compiler could not deduce one element type.
  for (QWidget* widget : std::initializer_list<QWidget*>{SpinEdit3, Label3, Edit1, Button4, Label4, Edit2, Button5,
                                                         Label5, Edit3, Button6}) {
    widget->setEnabled(tls);
  }
}

// Greys in two steps: the switch governs the general fields, and the certificate fields need both
// the switch and TLS. With forwarding on over UDP, the host can be edited and the CA file cannot;
// with forwarding off, both are grey even if TLS is chosen.
void TSetupForm1::ShowForwardEnabling() {
  // As above: what is switched off keeps its values, greyed.
  const bool on = CheckBox6->isChecked();
  for (QWidget* widget :
       std::initializer_list<QWidget*>{Label6, Edit4, SpinEdit4, Label7, ComboBox1, Label8, SpinEdit5, CheckBox7}) {
    widget->setEnabled(on);
  }
  const bool tls = on && ComboBox1->currentIndex() == kForwardTls;
  for (QWidget* widget :
       std::initializer_list<QWidget*>{Label9, Edit5, Button7, Label10, Edit6, Button8, Label11, Edit7, Button9}) {
    widget->setEnabled(tls);
  }
}

// Goes by the number in the field alone. With 514 shown, choosing TLS gives 6514, and going back
// to TCP gives 514 again; 1514 stays through both changes. Going from UDP to TCP leaves 514 as it
// is.
void TSetupForm1::FollowTransportPort(int transport) {
  constexpr int kSyslogPort = 514;
  constexpr int kSyslogTlsPort = 6514;
  const int port = SpinEdit4->value();
  // The port was read once before either test, and the two tests want opposite transports, so at
  // most one of them acts and the second cannot undo the first.
  if (transport == kForwardTls && port == kSyslogPort) SpinEdit4->setValue(kSyslogTlsPort);
  if (transport != kForwardTls && port == kSyslogTlsPort) SpinEdit4->setValue(kSyslogPort);
}

}  // namespace server
