#include "sender/setup_unit.h"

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

#include "common/form_style.h"
#include "common/setting_rules.h"

namespace sender {

namespace {

// The spin edits without a range take any 32-bit number.
QSpinBox* MakeSpin(const char* name, int minimum = INT_MIN, int maximum = INT_MAX) {
  auto* spin = new QSpinBox;
  spin->setObjectName(QString::fromLatin1(name));
  // QSpinBox starts with a range of 0 to 99; without this call, Open's setValue would clip a port
  // of 514 to 99.
  spin->setRange(minimum, maximum);
  return spin;
}

// Returns the widget with its own type, so a control can be made, named and stored in one
// expression.
template <typename Widget>
Widget* Named(Widget* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// A spin edit's value is its text read as a whole number, kept within the
// box's range, or 0 when the user left no number there.
int SpinValue(const QSpinBox* box) {
  bool ok = false;
  // Fails on an empty box and on text that is no 32-bit number. An emptied interval box therefore
  // gives 0, which as a send interval means that nothing is sent.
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

  Edit1 = Named(new QLineEdit, "Edit1");
  SpinEdit1 = MakeSpin("SpinEdit1");
  SpinEdit2 = MakeSpin("SpinEdit2", 0, 999999999);
  auto* addresses = new QGridLayout;
  AddRow(addresses, 0, "IP Address", Edit1);
  AddRow(addresses, 1, "Local Port", SpinEdit1);
  AddRow(addresses, 2, "Interval[ms]", SpinEdit2);
  addresses->setRowStretch(3, 1);

  auto* GroupBox1 = Named(new QGroupBox(QStringLiteral("Count/Time")), "GroupBox1");
  RadioButton1 = Named(new QRadioButton(QStringLiteral("Count")), "RadioButton1");
  RadioButton2 = Named(new QRadioButton(QStringLiteral("Time")), "RadioButton2");
  SpinEdit3 = MakeSpin("SpinEdit3");
  SpinEdit6 = MakeSpin("SpinEdit6");
  SpinEdit5 = MakeSpin("SpinEdit5");
  SpinEdit4 = MakeSpin("SpinEdit4");
  auto* countTime = new QGridLayout(GroupBox1);
  countTime->addWidget(RadioButton1, 0, 0, 1, 2);
  AddRow(countTime, 1, "Number", SpinEdit3);
  countTime->addWidget(RadioButton2, 2, 0, 1, 2);
  AddRow(countTime, 3, "Hours", SpinEdit6);
  AddRow(countTime, 4, "Minutes", SpinEdit5);
  AddRow(countTime, 5, "Seconds", SpinEdit4);

  auto* GroupBox2 = Named(new QGroupBox(QStringLiteral("DummyData")), "GroupBox2");
  RadioButton3 = Named(new QRadioButton(QStringLiteral("Default")), "RadioButton3");
  RadioButton4 = Named(new QRadioButton(QStringLiteral("From File")), "RadioButton4");
  Button3 = Named(new QPushButton(QStringLiteral("Open")), "Button3");
  Edit2 = Named(new QLineEdit, "Edit2");
  auto* dummyData = new QGridLayout(GroupBox2);
  dummyData->addWidget(RadioButton3, 0, 0);
  dummyData->addWidget(RadioButton4, 1, 0);
  dummyData->addWidget(Button3, 1, 1, Qt::AlignRight);
  dummyData->addWidget(Edit2, 2, 0, 1, 2);

  Button1 = Named(new QPushButton(QStringLiteral("Cancel")), "Button1");
  Button2 = Named(new QPushButton(QStringLiteral("OK")), "Button2");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button1);
  buttons->addStretch();
  buttons->addWidget(Button2);

  auto* top = new QHBoxLayout;
  top->addLayout(addresses, 1);
  top->addWidget(GroupBox1, 1);
  auto* form = new QGridLayout(this);
  form->addLayout(top, 0, 0);
  form->addWidget(GroupBox2, 1, 0);
  form->setRowStretch(2, 1);
  form->addLayout(buttons, 3, 0);

  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
}

void TSetupForm1::Open() {
  Edit1->setText(QString::fromStdString(settings_.IpAddr));
  SpinEdit1->setValue(settings_.LocalPort);
  SpinEdit2->setValue(settings_.TimeInterval);  // clipped to the box's range
  SpinEdit3->setValue(settings_.CounterSetting);
  SpinEdit6->setValue(settings_.HoursSetting);
  SpinEdit5->setValue(settings_.MinutesSetting);
  SpinEdit4->setValue(settings_.SecondsSetting);
  // A mode other than 0 or 1 (set by hand in the ini) leaves the buttons as they are.
  if (settings_.CountTimeSetting == RunLength::Count) RadioButton1->setChecked(true);
  if (settings_.CountTimeSetting == RunLength::Time) RadioButton2->setChecked(true);
  RadioButton3->setChecked(!settings_.DummyDataFromFile);
  RadioButton4->setChecked(settings_.DummyDataFromFile);
  Edit2->setText(QString::fromStdString(settings_.DummyDataFileName));
  show();
  raise();
  activateWindow();
}

void TSetupForm1::Button2Click() {
  settings_.IpAddr = Edit1->text().toStdString();
  settings_.LocalPort = settings::Low16Bits(SpinValue(SpinEdit1));
  settings_.TimeInterval = SpinValue(SpinEdit2);
  settings_.CounterSetting = SpinValue(SpinEdit3);
  settings_.HoursSetting = SpinValue(SpinEdit6);
  settings_.MinutesSetting = SpinValue(SpinEdit5);
  settings_.SecondsSetting = SpinValue(SpinEdit4);
  if (RadioButton1->isChecked()) {
    settings_.CountTimeSetting = RunLength::Count;
  } else if (RadioButton2->isChecked()) {
    settings_.CountTimeSetting = RunLength::Time;
  }
  settings_.DummyDataFromFile = RadioButton4->isChecked();
  settings_.DummyDataFileName = Edit2->text().toStdString();
  hide();
}

void TSetupForm1::Button1Click() { hide(); }

void TSetupForm1::Button3Click() {
  const QString chosen = chooseFile_(this);
  if (!chosen.isEmpty()) Edit2->setText(chosen);
}

void TSetupForm1::showEvent(QShowEvent* event) {
  // Centred on the first show only, so that later ones leave the dialog where the user has moved
  // it.
  if (!centred_) {
    centred_ = true;
    CentreOnScreen(this);
  }
  QDialog::showEvent(event);
}

}  // namespace sender
