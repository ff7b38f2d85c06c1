// pondrel's Setup dialog: edits the ten send settings in memory. Modeless;
// OK copies the controls into the settings at once, Cancel and the close box
// drop the edits. Nothing reaches the ini file before the main window closes.
#pragma once

#include <functional>
#include <utility>

#include <QDialog>
#include <QString>

#include "sender/send_settings.h"

class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace sender {

class TSetupForm1 : public QDialog {
 public:
  // Asks the user for a file; an empty text when none was chosen.
  using FileChooser = std::function<QString(QWidget* parent)>;

  // `settings` are the main form's, which OK writes.
  TSetupForm1(SendSettings& settings, QWidget* parent);

  // Fills the controls from the settings and shows the dialog in front; when
  // it is open already, unconfirmed edits are lost.
  void Open();

  void Button2Click();  // OK
  void Button1Click();  // Cancel
  void Button3Click();  // Open: the chosen file's full name into Edit2

  // Tests replace the file-open dialog.
  void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  SendSettings& settings_;
  FileChooser chooseFile_;
  bool centred_ = false;

  QLineEdit* Edit1;
  QSpinBox* SpinEdit1;
  QSpinBox* SpinEdit2;
  QRadioButton* RadioButton1;
  QRadioButton* RadioButton2;
  QSpinBox* SpinEdit3;
  QSpinBox* SpinEdit6;
  QSpinBox* SpinEdit5;
  QSpinBox* SpinEdit4;
  QRadioButton* RadioButton3;
  QRadioButton* RadioButton4;
  QLineEdit* Edit2;
  QPushButton* Button3;
  QPushButton* Button1;
  QPushButton* Button2;
};

}  // namespace sender
