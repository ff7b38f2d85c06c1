// TSetupForm1, "Setup": the server's Setup dialog for the tray settings, the
// port, the log folder and the start at login. Created once at start, shown
// modally from the main menu; OK takes the values, writes its four keys and
// writes or removes the autostart entry, Cancel (or the window's close box)
// changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QDialog>
#include <QString>

#include "platform/error.h"
#include "server/server_settings.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace server {

class TSetupForm1 : public QDialog {
  Q_OBJECT

 public:
  // Asks the user for a folder; nullopt when the user cancels.
  using DirectoryChooser = std::function<std::optional<QString>(QWidget* parent)>;
  // Switches tray mode on (1) or off (anything else): the main window's SetTrayMode.
  using TrayModeSetter = std::function<void(std::uint8_t mode)>;

  // `settings` is the main window's and must outlive the dialog.
  TSetupForm1(ServerSettings& settings, std::string iniPath, TrayModeSetter setTrayMode, QWidget* parent = nullptr);

  // Shows the current values: the tray flags, the port brought into 0..65535,
  // the log folder and whether the autostart entry is there. The main window
  // calls it, then exec().
  void LoadSettings();

  // OK: takes the four values, switches tray mode, writes StayInTray,
  // StayInTrayAtRun, PortNumber and LogSaveFolder, writes the autostart entry
  // (checked) or removes it (unchecked), and closes. An entry that cannot be
  // written or removed is said in a message box and on stderr.
  void Button2Click();
  // Cancel: closes; nothing changes.
  void Button1Click();
  // Select: asks for a folder (starting at the chooser's own default place);
  // a confirmed folder is shown, and taken only by OK.
  void Button3Click();

  // The folder dialog; a test installs its own so that no modal loop runs.
  void SetDirectoryChooser(DirectoryChooser chooser) { chooseDirectory_ = std::move(chooser); }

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

 private:
  ServerSettings& settings_;
  const std::string iniPath_;
  const TrayModeSetter setTrayMode_;
  DirectoryChooser chooseDirectory_;
  int lastWriteError_ = 0;
  // The entry LoadSettings found out about; empty when its place is unknown,
  // and then the box is disabled and OK leaves the entry alone.
  std::string autostartEntry_;
  platform::Error lastAutostartError_;
};

}  // namespace server
