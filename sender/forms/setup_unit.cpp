#include "sender/forms/setup_unit.h"

#include <algorithm>
#include <climits>

#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "common/setting_rules.h"
#include "common/widgets/form_style.h"

namespace sender {

namespace {

// The send interval box takes up to nine digits.
constexpr int kIntervalMaxMs = 999999999;

// The spin edits without a range take any 32-bit number.
QSpinBox* MakeSpin(const char* name, int minimum = INT_MIN, int maximum = INT_MAX) {
  auto* spin = new QSpinBox;
  spin->setObjectName(QString::fromLatin1(name));
  spin->setRange(minimum, maximum);
  return spin;
}

template <typename Widget>
Widget* Named(Widget* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// A spin edit's value is its text read as a whole number, kept within the
// box's range, or 0 when the user left no number there.
int SpinValue(const QSpinBox* box) {
  bool ok = false;
  const int value = box->cleanText().toInt(&ok);
  return ok ? std::clamp(value, box->minimum(), box->maximum()) : 0;
}

void AddRow(QGridLayout* grid, int row, const char* label, QWidget* field) {
  grid->addWidget(new QLabel(QString::fromLatin1(label)), row, 0, Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(field, row, 1);
}

}  // namespace

TSetupForm1::TSetupForm1(SendSettings& settings, QWidget* parent)
    : QDialog(parent),
      settings_(settings),
      chooseFile_([](QWidget* owner) { return QFileDialog::getOpenFileName(owner); }) {
  setObjectName(QStringLiteral("SetupForm1"));
  setWindowTitle(QStringLiteral("Setup"));
  setFont(FormFont());
  resize(421, 356);

  address_ = Named(new QLineEdit, "Edit1");
  port_ = MakeSpin("SpinEdit1");
  interval_ = MakeSpin("SpinEdit2", 0, kIntervalMaxMs);
  auto* addresses = new QGridLayout;
  AddRow(addresses, 0, "IP Address", address_);
  AddRow(addresses, 1, "Local Port", port_);
  AddRow(addresses, 2, "Interval[ms]", interval_);
  addresses->setRowStretch(3, 1);

  auto* runLengthGroup = Named(new QGroupBox(QStringLiteral("Count/Time")), "GroupBox1");
  countMode_ = Named(new QRadioButton(QStringLiteral("Count")), "RadioButton1");
  timeMode_ = Named(new QRadioButton(QStringLiteral("Time")), "RadioButton2");
  count_ = MakeSpin("SpinEdit3");
  hours_ = MakeSpin("SpinEdit6");
  minutes_ = MakeSpin("SpinEdit5");
  seconds_ = MakeSpin("SpinEdit4");
  auto* runLength = new QGridLayout(runLengthGroup);
  runLength->addWidget(countMode_, 0, 0, 1, 2);
  AddRow(runLength, 1, "Number", count_);
  runLength->addWidget(timeMode_, 2, 0, 1, 2);
  AddRow(runLength, 3, "Hours", hours_);
  AddRow(runLength, 4, "Minutes", minutes_);
  AddRow(runLength, 5, "Seconds", seconds_);

  auto* dataGroup = Named(new QGroupBox(QStringLiteral("DummyData")), "GroupBox2");
  sampleData_ = Named(new QRadioButton(QStringLiteral("Default")), "RadioButton3");
  fileData_ = Named(new QRadioButton(QStringLiteral("From File")), "RadioButton4");
  openButton_ = Named(new QPushButton(QStringLiteral("Open")), "Button3");
  fileName_ = Named(new QLineEdit, "Edit2");
  auto* data = new QGridLayout(dataGroup);
  data->addWidget(sampleData_, 0, 0);
  data->addWidget(fileData_, 1, 0);
  data->addWidget(openButton_, 1, 1, Qt::AlignRight);
  data->addWidget(fileName_, 2, 0, 1, 2);

  cancelButton_ = Named(new QPushButton(QStringLiteral("Cancel")), "Button1");
  okButton_ = Named(new QPushButton(QStringLiteral("OK")), "Button2");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cancelButton_);
  buttons->addStretch();
  buttons->addWidget(okButton_);

  auto* top = new QHBoxLayout;
  top->addLayout(addresses, 1);
  top->addWidget(runLengthGroup, 1);
  auto* form = new QGridLayout(this);
  form->addLayout(top, 0, 0);
  form->addWidget(dataGroup, 1, 0);
  form->setRowStretch(2, 1);
  form->addLayout(buttons, 3, 0);

  connect(okButton_, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(cancelButton_, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(openButton_, &QPushButton::clicked, this, [this] { Button3Click(); });
}

void TSetupForm1::Open() {
  address_->setText(QString::fromStdString(settings_.IpAddr));
  port_->setValue(settings_.LocalPort);
  interval_->setValue(settings_.TimeInterval);  // clipped to the box's range
  count_->setValue(settings_.CounterSetting);
  hours_->setValue(settings_.HoursSetting);
  minutes_->setValue(settings_.MinutesSetting);
  seconds_->setValue(settings_.SecondsSetting);
  // A run length set by hand in the ini, neither count nor time, leaves the
  // buttons as they are; OK then keeps it.
  if (settings_.CountTimeSetting == RunLength::Count) countMode_->setChecked(true);
  if (settings_.CountTimeSetting == RunLength::Time) timeMode_->setChecked(true);
  sampleData_->setChecked(!settings_.DummyDataFromFile);
  fileData_->setChecked(settings_.DummyDataFromFile);
  fileName_->setText(QString::fromStdString(settings_.DummyDataFileName));
  show();
  raise();
  activateWindow();
}

void TSetupForm1::Button2Click() {
  settings_.IpAddr = address_->text().toStdString();
  settings_.LocalPort = settings::Low16Bits(SpinValue(port_));
  settings_.TimeInterval = SpinValue(interval_);
  settings_.CounterSetting = SpinValue(count_);
  settings_.HoursSetting = SpinValue(hours_);
  settings_.MinutesSetting = SpinValue(minutes_);
  settings_.SecondsSetting = SpinValue(seconds_);
  if (countMode_->isChecked()) {
    settings_.CountTimeSetting = RunLength::Count;
  } else if (timeMode_->isChecked()) {
    settings_.CountTimeSetting = RunLength::Time;
  }
  settings_.DummyDataFromFile = fileData_->isChecked();
  settings_.DummyDataFileName = fileName_->text().toStdString();
  hide();
}

void TSetupForm1::Button1Click() { hide(); }

void TSetupForm1::Button3Click() {
  const QString chosen = chooseFile_(this);
  if (!chosen.isEmpty()) fileName_->setText(chosen);
}

void TSetupForm1::showEvent(QShowEvent* event) {
  if (!centred_) {
    centred_ = true;
    CentreOnScreen(this);
  }
  QDialog::showEvent(event);
}

}  // namespace sender
