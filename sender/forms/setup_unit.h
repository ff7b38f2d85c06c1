// pondrel's Setup dialog: edits the ten send settings in memory. Modeless;
// OK copies the controls into the settings at once, Cancel and the close box
// drop the edits. Nothing reaches the ini file before the main window closes.
#pragma once

#include <functional>
#include <utility>

#include <QDialog>
#include <QString>

#include "sender/core/send_settings.h"

class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace sender {

class TSetupForm1 : public QDialog {
 public:
  // Asks the user for a file; an empty text when none was chosen.
  using FileChooser = std::function<QString(QWidget* parent)>;

  // `settings` are the Sender's, which OK writes.
  TSetupForm1(SendSettings& settings, QWidget* parent);

  // Fills the controls from the settings and shows the dialog in front; when
  // it is open already, unconfirmed edits are lost.
  void Open();

  void Button2Click();  // OK
  void Button1Click();  // Cancel
  void Button3Click();  // Open: the chosen file's full name into the file name box

  // Tests replace the file-open dialog.
  void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  SendSettings& settings_;
  FileChooser chooseFile_;
  bool centred_ = false;

  // The controls, named for the setting each holds; their object names are
  // the dialog's component names, which tests look them up by.
  QLineEdit* address_;         // Edit1
  QSpinBox* port_;             // SpinEdit1
  QSpinBox* interval_;         // SpinEdit2
  QRadioButton* countMode_;    // RadioButton1
  QRadioButton* timeMode_;     // RadioButton2
  QSpinBox* count_;            // SpinEdit3
  QSpinBox* hours_;            // SpinEdit6
  QSpinBox* minutes_;          // SpinEdit5
  QSpinBox* seconds_;          // SpinEdit4
  QRadioButton* sampleData_;   // RadioButton3
  QRadioButton* fileData_;     // RadioButton4
  QLineEdit* fileName_;        // Edit2
  QPushButton* openButton_;    // Button3
  QPushButton* cancelButton_;  // Button1
  QPushButton* okButton_;      // Button2
};

}  // namespace sender
