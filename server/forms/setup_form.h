// TSetupForm1, "Setup": the server's Setup dialog for the tray settings, the
// port, the log folder, the start at login and, in groups to the right,
// receiving over TCP and TLS and forwarding to a central collector. Created
// once at start, shown modally from the
// main menu; OK takes the values, writes its keys and writes or removes the
// autostart entry, Cancel (or the window's close box) changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QDialog>
#include <QString>

#include "platform/error.h"
#include "server/settings/server_settings.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace server {

class TSetupForm1 : public QDialog {
  Q_OBJECT

 public:
  // Asks the user for a folder; nullopt when the user cancels.
  using DirectoryChooser = std::function<std::optional<QString>(QWidget* parent)>;
  // Asks the user for a file, starting at `current` (may be empty); nullopt
  // when the user cancels.
  using FileChooser = std::function<std::optional<QString>(QWidget* parent, const QString& current)>;
  // Switches tray mode on (1) or off (anything else): the main window's SetTrayMode.
  using TrayModeSetter = std::function<void(std::uint8_t mode)>;

  // `settings` is the main window's and must outlive the dialog.
  TSetupForm1(ServerSettings& settings, std::string iniPath, TrayModeSetter setTrayMode, QWidget* parent = nullptr);

  // Shows the current values: the tray flags, the port brought into 0..65535,
  // the log folder, whether the autostart entry is there, and the TCP and TLS
  // settings, and the forwarding settings. The main window calls it, then
  // exec().
  void LoadSettings();

  // OK: takes the values, switches tray mode, writes the Setup keys
  // (WriteSetupKeys), writes the autostart entry (checked) or removes it
  // (unchecked), and closes. An entry that cannot be written or removed is
  // said in a message box and on stderr. TLS files that cannot be used
  // (TlsFilesProblem) and forwarding settings that cannot be used
  // (ForwardProblem) are said in a message box instead, and the dialog
  // stays open with nothing taken.
  void Button2Click();
  // Cancel: closes; nothing changes.
  void Button1Click();
  // Select: asks for a folder (starting at the chooser's own default place);
  // a confirmed folder is shown, and taken only by OK.
  void Button3Click();

  // "..." beside a file field: asks for a file, starting at the one the
  // field names; a confirmed file is shown, and taken only by OK.
  void ChooseFileFor(QLineEdit* field);

  // The folder and file dialogs; a test installs its own so that no modal loop runs.
  void SetDirectoryChooser(DirectoryChooser chooser) { chooseDirectory_ = std::move(chooser); }
  void SetFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

  // What the last OK's writes returned: 0 or the first error number. The
  // values in memory are taken whatever it is.
  int LastWriteError() const { return lastWriteError_; }
  // What the last OK's write or removal of the autostart entry returned.
  const platform::Error& LastAutostartError() const { return lastAutostartError_; }

  QCheckBox* CheckBox1;
  QCheckBox* CheckBox2;
  QCheckBox* CheckBox3;
  QSpinBox* SpinEdit1;
  QLabel* Label1;
  QPlainTextEdit* Memo1;
  QLabel* Label2;
  QPushButton* Button3;
  QPushButton* Button1;
  QPushButton* Button2;
  // Receiving over TCP and TLS: the switches with their ports, the
  // certificate, key and CA files with a "..." chooser each.
  QGroupBox* GroupBox1;
  QCheckBox* CheckBox4;  // TCP
  QSpinBox* SpinEdit2;
  QCheckBox* CheckBox5;  // TLS
  QSpinBox* SpinEdit3;
  QLabel* Label3;
  QLineEdit* Edit1;  // certificate
  QPushButton* Button4;
  QLabel* Label4;
  QLineEdit* Edit2;  // key
  QPushButton* Button5;
  QLabel* Label5;
  QLineEdit* Edit3;  // CA
  QPushButton* Button6;
  // Forwarding: the switch, the collector's host and port, the transport,
  // the queue's bound, the header switch, and for TLS the CA file and the
  // client certificate and key with a "..." chooser each.
  QGroupBox* GroupBox2;
  QCheckBox* CheckBox6;  // forward
  QLabel* Label6;
  QLineEdit* Edit4;     // host
  QSpinBox* SpinEdit4;  // port
  QLabel* Label7;
  QComboBox* ComboBox1;  // transport: UDP, TCP, TLS, in the order of their setting's values
  QLabel* Label8;
  QSpinBox* SpinEdit5;   // queue size in MiB
  QCheckBox* CheckBox7;  // add a header
  QLabel* Label9;
  QLineEdit* Edit5;  // CA
  QPushButton* Button7;
  QLabel* Label10;
  QLineEdit* Edit6;  // client certificate
  QPushButton* Button8;
  QLabel* Label11;
  QLineEdit* Edit7;  // client key
  QPushButton* Button9;
  QLabel* Label12;
  QSpinBox* SpinEdit6;  // the overflow spool's bound in MiB, 0 for none
  // The upkeep of old days (LogKeepDays, LogKeepGiB, LogCompressDays), each
  // 0 for off, in a group of their own under the others.
  QGroupBox* GroupBox3;
  QLabel* Label13;
  QSpinBox* SpinEdit7;
  QLabel* Label14;
  QSpinBox* SpinEdit8;
  QLabel* Label15;
  QSpinBox* SpinEdit9;
  QCheckBox* CheckBox8;  // LogFilePerHost

 private:
  void ShowStreamEnabling();
  void ShowForwardEnabling();
  // A port at one of the usual ones follows the transport chosen: 6514 for
  // TLS, 514 for UDP and TCP; any other port is the user's own and stays.
  void FollowTransportPort(int transport);

  ServerSettings& settings_;
  const std::string iniPath_;
  const TrayModeSetter setTrayMode_;
  DirectoryChooser chooseDirectory_;
  FileChooser chooseFile_;
  int lastWriteError_ = 0;
  // The entry LoadSettings found out about; empty when its place is unknown,
  // and then the box is disabled and OK leaves the entry alone.
  std::string autostartEntry_;
  platform::Error lastAutostartError_;
};

}  // namespace server
