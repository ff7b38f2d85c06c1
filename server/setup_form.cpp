#include "server/setup_form.h"

#include <utility>

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include "common/names.h"
#include "platform/message_box.h"
#include "server/autostart.h"
#include "server/server_fonts.h"

namespace server {

namespace {

template <typename W>
W* Place(W* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

std::optional<QString> ChooseWithFileDialog(QWidget* parent) {
  // An empty start folder: the dialog opens at its own default place.
  const QString folder = QFileDialog::getExistingDirectory(parent, QString(), QString(), QFileDialog::ShowDirsOnly);
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

}  // namespace

TSetupForm1::TSetupForm1(ServerSettings& settings, std::string iniPath, TrayModeSetter setTrayMode, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      settings_(settings),
      iniPath_(std::move(iniPath)),
      setTrayMode_(std::move(setTrayMode)),
      chooseDirectory_(ChooseWithFileDialog) {
  setObjectName(QStringLiteral("SetupForm1"));
  setWindowTitle(QStringLiteral("Setup"));
  setFont(FormFont());
  setFixedSize(291, 248);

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

  connect(Button3, &QPushButton::clicked, this, &TSetupForm1::Button3Click);
  connect(Button1, &QPushButton::clicked, this, &TSetupForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TSetupForm1::Button2Click);
}

void TSetupForm1::LoadSettings() {
  CheckBox1->setChecked(settings_.StayInTray != 0);
  CheckBox2->setChecked(settings_.StayInTrayAtRun != 0);
  SpinEdit1->setValue(PortForDialog(settings_.PortNumber));
  Memo1->setPlainText(QString::fromStdString(settings_.LogSaveFolder));

  // The entry is looked at anew each time: the user may have removed or made
  // it by hand in the meantime.
  bool exists = false;
  platform::Error err = autostart::OwnEntryPath(autostartEntry_);
  if (err.ok()) err = autostart::EntryExists(autostartEntry_, exists);
  if (!err.ok()) autostartEntry_.clear();
  CheckBox3->setChecked(exists);
  CheckBox3->setEnabled(err.ok());
  CheckBox3->setToolTip(err.ok() ? QString::fromStdString(autostartEntry_)
                                 : QString::fromStdString("Cannot tell: " + err.Describe()));
}

void TSetupForm1::Button2Click() {
  settings_.StayInTray = CheckBox1->isChecked() ? 1 : 0;
  settings_.StayInTrayAtRun = CheckBox2->isChecked() ? 1 : 0;
  if (setTrayMode_) setTrayMode_(settings_.StayInTray);
  settings_.PortNumber = SpinEdit1->value();
  settings_.LogSaveFolder = Memo1->toPlainText().toStdString();
  lastWriteError_ = WriteSetupKeys(settings_, iniPath_).code();
  lastAutostartError_ = platform::Error();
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
  accept();
}

void TSetupForm1::Button1Click() { reject(); }

void TSetupForm1::Button3Click() {
  if (const std::optional<QString> folder = chooseDirectory_(this)) Memo1->setPlainText(*folder);
}

}  // namespace server
