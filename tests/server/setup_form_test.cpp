// The Setup dialog: its controls, OK that takes the values, writes the Setup
// keys and switches the autostart entry, Cancel that changes nothing, Select
// through its folder seam, and the TCP and TLS settings and forwarding with
// their file seam.
#include "server/forms/setup_form.h"

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>

#include "error_check.h"
#include "log_fixture.h"
#include "platform/executable_path.h"
#include "platform/widgets/message_box.h"
#include "scoped_env.h"
#include "server/core/autostart.h"

using namespace server;

namespace {

// Works the Setup dialog without a user. LoadSettings fills the controls from settings_, a test
// changes controls and calls Button2Click for OK or Button1Click for Cancel, and then looks at
// settings_, the ini file, the autostart entry and the recorded calls. The folder dialog, the file
// dialog and the message box are replaced by lambdas that answer from members of the fixture or
// record into them. The form works on settings_ itself, so a test that alters it has to call
// LoadSettings again before the controls show the change.
class SetupFormTest : public ::testing::Test {
 protected:
  SetupFormTest() {
    settings_.PortNumber = 514;
    settings_.LogSaveFolder = "/var/log/veltrad";
    // The lambda reads chosen_ when it is called, not when it is installed, so a test can change
    // the answer between two clicks.
    form_.SetDirectoryChooser([this](QWidget*) { return chosen_; });
    // Also records the path the form offers as the starting point, which shows whether a button
    // handed over the text of its own field.
    form_.SetFileChooser([this](QWidget*, const QString& current) {
      fileAskedAt_.push_back(current);
      return chosenFile_;
    });
    // Replaces the handler for the whole process and keeps the previous one for the destructor.
    // Answering Ok at once lets the form go on without anyone to click.
    oldBox_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& box) {
      boxes_.push_back(box.text);
      return platform::MessageBoxResult::Ok;
    });
    // The form was built before this body ran, when settings_ still held its defaults; without
    // this call the controls would not show the values set above.
    form_.LoadSettings();
  }
  // The handler holds a pointer to this fixture, so it must be gone before the fixture is; a box
  // shown later would otherwise write into a dead object.
  ~SetupFormTest() override { platform::SetMessageBoxHandler(oldBox_); }

  // Comes first because the paths below are made from it, and so it is also destroyed last, after
  // the form and the environment variable that points into it.
  TempDir tmp_;
  std::string ini_ = tmp_.file("veltrad.ini");
  // The autostart entry goes to a configuration folder of the test's own.
  ScopedEnv config_{"XDG_CONFIG_HOME", tmp_.file("cfg")};
  // Where the form is expected to put the entry: the folder "autostart" under XDG_CONFIG_HOME,
  // which the member above points into the temporary folder.
  std::string entry_ = tmp_.file("cfg") + "/autostart/veltrad.desktop";
  // The texts of the boxes shown, in order; empty means that the user was told nothing.
  std::vector<std::string> boxes_;
  platform::MessageBoxHandler oldBox_;
  ServerSettings settings_;
  // The modes passed to the form's callback. The length counts too: it shows whether the callback
  // ran at all and how often.
  std::vector<int> trayModes_;
  // No value stands for a folder dialog that was cancelled, which is also how a test starts.
  std::optional<QString> chosen_;
  std::optional<QString> chosenFile_;
  std::vector<QString> fileAskedAt_;
  // Declared last because it takes settings_, ini_ and the callback's vector, and because
  // XDG_CONFIG_HOME has to be set before the form can look for an entry. Being last it is also
  // destroyed first, while all of these still exist. The mode arrives as a byte and is stored as
  // int, so that a failed comparison prints a number and not a character.
  TSetupForm1 form_{settings_, ini_, [this](std::uint8_t mode) { trayModes_.push_back(mode); }};
};

// Positions count from the parent's corner, which is the group box for the controls inside one. A
// text of nullptr means that there is none to compare.
struct Control {
  const char* name;
  int left, top, width, height;
  const char* text;
};

// Fixes the layout by object name, then the limits of the spin boxes, the order of the transports,
// and that labels do not run into their fields.
TEST_F(SetupFormTest, ControlsStandWhereTheFormPutsThem) {
  EXPECT_EQ(form_.windowTitle(), QStringLiteral("Setup"));
  // Leaves a margin of 8 at the right and the bottom: the second and third group end at 596 + 300
  // = 296 + 600 = 896, and the third one ends at 246 + 84 = 330.
  EXPECT_EQ(form_.size(), QSize(904, 338));
  for (const Control& c :
       {Control{"CheckBox1", 16, 16, 113, 17, "Stay in Tasktray"},
        Control{"CheckBox2", 16, 40, 161, 17, "Stay in Tasktray at Run"},
        Control{"CheckBox3", 16, 186, 161, 17, "Start at login"}, Control{"SpinEdit1", 16, 64, 121, 21, nullptr},
        Control{"Label1", 148, 69, 64, 12, "Port Number"}, Control{"Memo1", 16, 93, 185, 81, nullptr},
        Control{"Label2", 208, 93, 54, 12, "Log Folder"}, Control{"Button3", 208, 144, 75, 25, "Select"},
        Control{"Button1", 16, 216, 75, 25, "Cancel"}, Control{"Button2", 208, 216, 75, 25, "OK"},
        // The stream settings' group, to the right; its controls stand in it.
        Control{"GroupBox1", 296, 8, 292, 201, nullptr},
        Control{"CheckBox4", 12, 24, 170, 17, "Receive over TCP, port"}, Control{"SpinEdit2", 188, 22, 92, 21, nullptr},
        Control{"CheckBox5", 12, 50, 170, 17, "Receive over TLS, port"}, Control{"SpinEdit3", 188, 48, 92, 21, nullptr},
        Control{"Label3", 12, 76, 240, 14, "Certificate file (PEM)"}, Control{"Edit1", 12, 92, 236, 21, nullptr},
        Control{"Button4", 252, 91, 28, 23, "..."},
        Control{"Label4", 12, 118, 240, 14, "Key file (readable by its owner only)"},
        Control{"Edit2", 12, 134, 236, 21, nullptr}, Control{"Button5", 252, 133, 28, 23, "..."},
        Control{"Label5", 12, 160, 240, 14, "CA file: clients must show a certificate"},
        Control{"Edit3", 12, 176, 236, 21, nullptr}, Control{"Button6", 252, 175, 28, 23, "..."},
        // Forwarding's group, further right.
        Control{"GroupBox2", 596, 8, 300, 232, nullptr},
        Control{"CheckBox6", 12, 24, 276, 17, "Forward received messages"},
        Control{"Label6", 12, 51, 64, 14, "Host, port"}, Control{"Edit4", 80, 48, 140, 21, nullptr},
        Control{"SpinEdit4", 224, 48, 64, 21, nullptr}, Control{"Label7", 12, 77, 64, 14, "Transport"},
        Control{"ComboBox1", 80, 74, 72, 21, nullptr}, Control{"Label8", 12, 103, 64, 14, "Queue size"},
        Control{"SpinEdit5", 80, 100, 96, 21, nullptr},
        Control{"CheckBox7", 12, 126, 276, 17, "Add a syslog header to messages without one"},
        Control{"Label9", 12, 153, 64, 14, "CA file"}, Control{"Edit5", 80, 150, 176, 21, nullptr},
        Control{"Button7", 260, 149, 28, 23, "..."}, Control{"Label10", 12, 179, 64, 14, "Client cert"},
        Control{"Edit6", 80, 176, 176, 21, nullptr}, Control{"Button8", 260, 175, 28, 23, "..."},
        Control{"Label11", 12, 205, 64, 14, "Client key"}, Control{"Edit7", 80, 202, 176, 21, nullptr},
        Control{"Button9", 260, 201, 28, 23, "..."},
        // The overflow spool's bound, under the stream settings' group.
        Control{"Label12", 296, 221, 90, 14, "Overflow spool"}, Control{"SpinEdit6", 392, 218, 110, 21, nullptr},
        // The old days' upkeep, under both groups.
        Control{"GroupBox3", 296, 246, 600, 84, nullptr}, Control{"Label13", 12, 27, 40, 14, "Keep"},
        Control{"SpinEdit7", 56, 24, 110, 21, nullptr}, Control{"Label14", 184, 27, 76, 14, "Keep under"},
        Control{"SpinEdit8", 268, 24, 110, 21, nullptr}, Control{"Label15", 392, 27, 92, 14, "Compress after"},
        Control{"SpinEdit9", 492, 24, 96, 21, nullptr},
        Control{"CheckBox8", 12, 54, 576, 17, "A file per sender: a folder for each address"}}) {
    // findChild searches the groups as well, so the name is enough to reach a control at any
    // depth. In return, a name may be used only once in the whole dialog.
    const auto* widget = form_.findChild<QWidget*>(QString::fromLatin1(c.name));
    // An assertion and not an expectation, since the lines below use the pointer.
    ASSERT_NE(widget, nullptr) << c.name;
    if (qobject_cast<const QLabel*>(widget) != nullptr || widget == form_.CheckBox7) {
      // Labels (and the long check box) keep their place and grow from their
      // designed size to fit their text.
      EXPECT_EQ(widget->pos(), QPoint(c.left, c.top)) << c.name;
      // The width depends on the font of the machine, so the designed size is a lower limit here,
      // while the position has to match exactly.
      EXPECT_GE(widget->width(), c.width) << c.name;
      EXPECT_GE(widget->height(), c.height) << c.name;
      EXPECT_GE(widget->width(), widget->sizeHint().width()) << c.name;
    } else {
      EXPECT_EQ(widget->geometry(), QRect(c.left, c.top, c.width, c.height)) << c.name;
    }
    if (c.text == nullptr) continue;
    // Labels, check boxes and push buttons share the property "text", so one line serves all three
    // without a cast. A group box has a title in its place, which is why its rows carry nullptr.
    const QVariant text = widget->property("text");
    EXPECT_EQ(text.toString(), QString::fromLatin1(c.text)) << c.name;
  }
  EXPECT_EQ(form_.SpinEdit1->minimum(), 0);
  // The full range of a 16-bit port. 0 can be entered as well.
  EXPECT_EQ(form_.SpinEdit1->maximum(), 65535);
  EXPECT_TRUE(form_.Memo1->isReadOnly());
  EXPECT_EQ(form_.SpinEdit5->minimum(), 1);
  EXPECT_EQ(form_.SpinEdit5->maximum(), 4096);
  EXPECT_EQ(form_.SpinEdit6->minimum(), 0);
  EXPECT_EQ(form_.SpinEdit6->maximum(), 1 << 20);
  // Qt shows this text in place of the number while the box stands at its minimum, so here 0 reads
  // as "off".
  EXPECT_EQ(form_.SpinEdit6->specialValueText(), QStringLiteral("off"));
  // In the order of ForwardTransport's values.
  ASSERT_EQ(form_.ComboBox1->count(), 3);
  // The index of an entry is the number stored as ForwardTransport, so moving an entry would
  // change the meaning of files already written.
  EXPECT_EQ(form_.ComboBox1->itemText(kForwardUdp).toStdString(), "UDP");
  EXPECT_EQ(form_.ComboBox1->itemText(kForwardTcp).toStdString(), "TCP");
  EXPECT_EQ(form_.ComboBox1->itemText(kForwardTls).toStdString(), "TLS");
  // Each label stays clear of the field to its right.
  for (const auto& [label, field] : {std::pair<QWidget*, QWidget*>{form_.Label6, form_.Edit4},
                                     {form_.Label7, form_.ComboBox1},
                                     {form_.Label8, form_.SpinEdit5},
                                     {form_.Label9, form_.Edit5},
                                     {form_.Label10, form_.Edit6},
                                     {form_.Label11, form_.Edit7},
                                     {form_.Label12, form_.SpinEdit6},
                                     {form_.Label13, form_.SpinEdit7},
                                     {form_.Label14, form_.SpinEdit8},
                                     {form_.Label15, form_.SpinEdit9}}) {
    // Uses the width the text needs and not the label's present width, so a longer wording is
    // caught even where the label itself did not grow.
    EXPECT_LE(label->x() + label->sizeHint().width(), field->x()) << label->objectName().toStdString();
  }
  // The long check box shows its whole text, inside its group.
  EXPECT_GE(form_.CheckBox7->width(), form_.CheckBox7->sizeHint().width());
  // The geometry counts from the group's own corner, so it is compared with the group's width and
  // not with its position in the dialog.
  EXPECT_LE(form_.CheckBox7->geometry().right(), form_.GroupBox2->width());
  // The dialog with its frame fits a 1024 x 768 screen.
  EXPECT_LE(form_.frameGeometry().width(), 1024);
  EXPECT_LE(form_.frameGeometry().height(), 768);
}

// The plain way through OK: the controls go into settings_, the callback gets the tray mode, the
// ini file is written and the dialog closes as accepted.
TEST_F(SetupFormTest, OkTakesTheValuesSwitchesTrayModeAndWritesItsFourKeys) {
  EXPECT_EQ(form_.Memo1->toPlainText(), QStringLiteral("/var/log/veltrad"));
  form_.CheckBox1->setChecked(true);
  form_.SpinEdit1->setValue(6514);
  // Calls the handler directly, without a click on the button, so the test does not depend on the
  // signal's connection.
  form_.Button2Click();
  EXPECT_EQ(settings_.StayInTray, 1);
  EXPECT_EQ(settings_.StayInTrayAtRun, 0);
  EXPECT_EQ(settings_.PortNumber, 6514);
  // Exactly one call, with the new value of StayInTray; the other tray setting, which applies at
  // the start, does not go through the callback.
  EXPECT_EQ(trayModes_, std::vector<int>{1});
  EXPECT_EQ(form_.result(), QDialog::Accepted);
  // 0 stands for no error from writing the ini file.
  EXPECT_EQ(form_.LastWriteError(), 0);
  // There was no file before, so this is all that OK writes. Settings still at their defaults that
  // belong to the spool and the upkeep of old days, such as SpoolMB and LogKeepDays, are not among
  // the lines.
  EXPECT_EQ(ReadFile(ini_),
            "[Setup]\r\nStayInTray=1\r\nStayInTrayAtRun=0\r\nPortNumber=6514\r\nLogSaveFolder=/var/log/veltrad\r\n"
            "TcpReceive=0\r\nTcpPortNumber=514\r\nTlsReceive=0\r\nTlsPortNumber=6514\r\nTlsCertFile=\r\n"
            "TlsKeyFile=\r\nTlsCaFile=\r\n"
            "Forward=0\r\nForwardHost=\r\nForwardPort=514\r\nForwardTransport=1\r\nForwardCaFile=\r\n"
            "ForwardCertFile=\r\nForwardKeyFile=\r\nForwardAddHeader=0\r\nForwardQueueMB=64\r\n");
}

// Follows the stream settings from the load through the file buttons to the ini file. Greyed
// controls still show their stored values, so switching a receiver on brings back the port and
// files used before.
TEST_F(SetupFormTest, StreamSettingsShowGreyedWhileOffAndOkTakesThem) {
  settings_.TcpPortNumber = 1514;
  settings_.TlsCaFile = "/etc/v/ca.pem";
  // Needed because the fixture has already loaded the form; without it the controls would still
  // show the values from before the two lines above.
  form_.LoadSettings();
  EXPECT_FALSE(form_.CheckBox4->isChecked());
  EXPECT_EQ(form_.SpinEdit2->value(), 1514);
  EXPECT_FALSE(form_.SpinEdit2->isEnabled());
  EXPECT_FALSE(form_.Edit1->isEnabled());
  EXPECT_EQ(form_.Edit3->text(), QStringLiteral("/etc/v/ca.pem"));

  form_.CheckBox4->setChecked(true);
  // The change comes with the check mark itself, before OK, so the user can go on to the field at
  // once.
  EXPECT_TRUE(form_.SpinEdit2->isEnabled());
  form_.CheckBox5->setChecked(true);
  for (QWidget* w : std::initializer_list<QWidget*>{form_.SpinEdit3, form_.Edit1, form_.Button4, form_.Edit2,
                                                    form_.Button5, form_.Edit3, form_.Button6}) {
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  }
  form_.SpinEdit3->setValue(16514);
  // "..." asks for a file where the field's own one is, and shows the choice.
  chosenFile_ = QStringLiteral("/etc/v/cert.pem");
  // In Qt, click() on a disabled button does nothing, so the box for TLS has to be checked before
  // the three file buttons can be used.
  form_.Button4->click();
  chosenFile_ = QStringLiteral("/etc/v/key.pem");
  form_.Button5->click();
  chosenFile_ = std::nullopt;  // cancelled: the field keeps its file
  form_.Button6->click();
  // Three calls in the order of the clicks. The first two fields were empty, so nothing is offered
  // as a start; the third hands over the CA file loaded from settings_.
  EXPECT_EQ(fileAskedAt_, (std::vector<QString>{QString(), QString(), QStringLiteral("/etc/v/ca.pem")}));
  EXPECT_EQ(form_.Edit1->text(), QStringLiteral("/etc/v/cert.pem"));
  EXPECT_EQ(form_.Edit3->text(), QStringLiteral("/etc/v/ca.pem"));
  EXPECT_EQ(settings_.TlsCertFile, "") << "only OK takes it";

  form_.Button2Click();
  EXPECT_EQ(form_.result(), QDialog::Accepted);
  EXPECT_EQ(settings_.TcpReceive, 1);
  EXPECT_EQ(settings_.TlsReceive, 1);
  EXPECT_EQ(settings_.TlsPortNumber, 16514);
  EXPECT_EQ(settings_.TlsCertFile, "/etc/v/cert.pem");
  EXPECT_EQ(settings_.TlsKeyFile, "/etc/v/key.pem");
  const std::string ini = ReadFile(ini_);
  // The ports and files must stand together in this order. 1514 was not touched in the dialog and
  // shows that a loaded value passes through OK unchanged.
  EXPECT_NE(ini.find("TcpReceive=1\r\nTcpPortNumber=1514\r\nTlsReceive=1\r\nTlsPortNumber=16514\r\n"
                     "TlsCertFile=/etc/v/cert.pem\r\nTlsKeyFile=/etc/v/key.pem\r\nTlsCaFile=/etc/v/ca.pem\r\n"),
            std::string::npos)
      << ini;
}

// TLS files that cannot be used are said, and the dialog stays open with
// nothing taken, so the user can mend them.
TEST_F(SetupFormTest, TlsFilesThatCannotBeUsedKeepTheDialogOpen) {
  // Contents for the two file fields and the one message they have to produce.
  struct Case {
    const char *cert, *key;
    const char* told;
  };
  for (const Case& c : {Case{"/etc/v/cert.pem", "", "Receiving over TLS needs the certificate file and the key file."},
                        Case{"cert.pem", "/etc/v/key.pem", "The TLS certificate file cert.pem is not a full path."}}) {
    // One form serves all rows, so the text of the previous row has to go before the boxes are
    // counted.
    boxes_.clear();
    // Since OK took nothing in the previous row, settings_ is as it was, and loading it clears the
    // fields that row filled in.
    form_.LoadSettings();
    form_.CheckBox5->setChecked(true);
    // A valid change beside the bad one. It must not be taken either, which the check for port 514
    // below proves: the settings are judged before the first one is stored.
    form_.SpinEdit1->setValue(6000);
    form_.Edit1->setText(QString::fromLatin1(c.cert));
    form_.Edit2->setText(QString::fromLatin1(c.key));
    form_.Button2Click();
    EXPECT_EQ(boxes_, std::vector<std::string>{c.told});
    // Rejected is also the result a dialog has before it is closed, so this says no more than that
    // OK did not accept.
    EXPECT_EQ(form_.result(), QDialog::Rejected) << "not accepted";
    EXPECT_EQ(settings_.TlsReceive, 0);
    EXPECT_EQ(settings_.PortNumber, 514);
    // No file at all, so the refusal comes before the write.
    EXPECT_FALSE(std::filesystem::exists(ini_));
  }
}

// Forwarding from the greyed state through TLS to the file, and then switched off again with its
// values kept.
TEST_F(SetupFormTest, ForwardSettingsShowGreyedWhileOffAndOkTakesThem) {
  settings_.ForwardHost = "collector.example";
  settings_.ForwardPort = 1514;
  settings_.ForwardQueueMB = 128;
  form_.LoadSettings();
  EXPECT_FALSE(form_.CheckBox6->isChecked());
  EXPECT_EQ(form_.Edit4->text(), QStringLiteral("collector.example"));
  EXPECT_EQ(form_.SpinEdit4->value(), 1514);
  EXPECT_EQ(form_.ComboBox1->currentText(), QStringLiteral("TCP"));
  EXPECT_EQ(form_.SpinEdit5->value(), 128);
  // Two groups with different conditions: these follow the check box for forwarding alone, while
  // the TLS fields below also need TLS as the transport.
  const std::initializer_list<QWidget*> general = {form_.Edit4, form_.SpinEdit4, form_.ComboBox1, form_.SpinEdit5,
                                                   form_.CheckBox7};
  const std::initializer_list<QWidget*> tlsOnly = {form_.Edit5,   form_.Button7, form_.Edit6,
                                                   form_.Button8, form_.Edit7,   form_.Button9};
  // Checks a whole group at once; the object name in the message tells which control was wrong.
  auto enabled = [](std::initializer_list<QWidget*> widgets, bool expected) {
    for (QWidget* w : widgets) EXPECT_EQ(w->isEnabled(), expected) << w->objectName().toStdString();
  };
  enabled(general, false);
  enabled(tlsOnly, false);

  form_.CheckBox6->setChecked(true);
  enabled(general, true);
  // The transport is still TCP, so the certificate fields stay grey although forwarding is on.
  enabled(tlsOnly, false);
  form_.ComboBox1->setCurrentIndex(2);
  enabled(tlsOnly, true);
  // A change of the transport may replace a usual port, but 1514 is none, so it is left alone.
  EXPECT_EQ(form_.SpinEdit4->value(), 1514) << "a port of the user's own stays";
  chosenFile_ = QStringLiteral("/etc/v/ca.pem");
  form_.Button7->click();
  chosenFile_ = QStringLiteral("/etc/v/client.pem");
  form_.Button8->click();
  chosenFile_ = QStringLiteral("/etc/v/client.key");
  form_.Button9->click();
  EXPECT_EQ(form_.Edit6->text(), QStringLiteral("/etc/v/client.pem"));
  form_.Edit4->setText(QStringLiteral("  10.0.0.7 "));
  form_.CheckBox7->setChecked(true);
  form_.SpinEdit5->setValue(4096);
  form_.SpinEdit6->setValue(0);  // no spool
  // Two of the three upkeep numbers are set. SpinEdit8, between them in the dialog, stays
  // untouched, so its key must not come between theirs in the file.
  form_.SpinEdit7->setValue(90);
  form_.SpinEdit9->setValue(1);
  form_.CheckBox8->setChecked(true);
  EXPECT_EQ(settings_.Forward, 0) << "only OK takes it";

  form_.Button2Click();
  EXPECT_EQ(form_.result(), QDialog::Accepted);
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
  EXPECT_EQ(settings_.Forward, 1);
  EXPECT_EQ(settings_.ForwardHost, "10.0.0.7");
  EXPECT_EQ(settings_.ForwardTransport, kForwardTls);
  EXPECT_EQ(settings_.ForwardKeyFile, "/etc/v/client.key");
  EXPECT_EQ(settings_.SpoolMB, 0);
  const std::string ini = ReadFile(ini_);
  // SpoolMB=0 follows the queue's size directly. It is written because 0 was chosen; the test with
  // untouched settings shows that the key is otherwise left out.
  EXPECT_NE(ini.find("Forward=1\r\nForwardHost=10.0.0.7\r\nForwardPort=1514\r\nForwardTransport=2\r\n"
                     "ForwardCaFile=/etc/v/ca.pem\r\nForwardCertFile=/etc/v/client.pem\r\n"
                     "ForwardKeyFile=/etc/v/client.key\r\nForwardAddHeader=1\r\nForwardQueueMB=4096\r\n"
                     "SpoolMB=0\r\n"),
            std::string::npos)
      << ini;
  // The upkeep's keys: only those set; the size is left at "any size".
  EXPECT_NE(ini.find("LogKeepDays=90\r\nLogCompressDays=1\r\nLogFilePerHost=1\r\n"), std::string::npos) << ini;

  // Switched off again: the values stay, greyed, and are kept.
  form_.LoadSettings();
  // Loading selects TLS in the combo box, which is the same change that can move the port, so the
  // next line makes sure that the stored one survives it.
  EXPECT_EQ(form_.ComboBox1->currentIndex(), kForwardTls);
  EXPECT_EQ(form_.SpinEdit4->value(), 1514) << "loading keeps the stored port";
  form_.CheckBox6->setChecked(false);
  // TLS is still selected, but the check box for forwarding comes first and greys the files as
  // well.
  enabled(tlsOnly, false);
  // A second OK on the same form: off means that the flag is cleared, while the paths are stored
  // as before, ready for the next time.
  form_.Button2Click();
  EXPECT_EQ(settings_.Forward, 0);
  EXPECT_EQ(settings_.ForwardCaFile, "/etc/v/ca.pem");
}

// Shows when the port follows the transport: 514 becomes 6514 for TLS and goes back to 514 for
// UDP, because each time the field holds the usual port of the transport being left.
TEST_F(SetupFormTest, TheUsualPortFollowsTheTransport) {
  form_.CheckBox6->setChecked(true);
  EXPECT_EQ(form_.SpinEdit4->value(), 514);
  form_.ComboBox1->setCurrentIndex(kForwardTls);
  EXPECT_EQ(form_.SpinEdit4->value(), 6514);
  form_.ComboBox1->setCurrentIndex(kForwardUdp);
  EXPECT_EQ(form_.SpinEdit4->value(), 514);
  // Not a usual port for any transport, so the switch to TLS below has to leave it in place.
  form_.SpinEdit4->setValue(10514);
  form_.ComboBox1->setCurrentIndex(kForwardTls);
  EXPECT_EQ(form_.SpinEdit4->value(), 10514);
}

// Forwarding settings that cannot be used are said, and the dialog stays
// open with nothing taken.
TEST_F(SetupFormTest, ForwardSettingsThatCannotBeUsedKeepTheDialogOpen) {
  struct Case {
    const char *host, *cert, *key;
    // Set through the combo box, so it has to be one of the three constants, which serve as its
    // index.
    int transport;
    const char* told;
  };
  // The first host is nothing but spaces and counts as missing, not as a bad name. In the last row
  // the certificate is missing too, yet the message is about the relative key file, since paths
  // are judged before the pair, and one message is shown at a time.
  for (const Case& c :
       {Case{"  ", "", "", kForwardTcp, "Forwarding needs the collector's host name or address."},
        Case{"a host", "", "", kForwardUdp, "The collector's host \"a host\" is no host name or address."},
        Case{"h", "/etc/v/c.pem", "", kForwardTls,
             "A client certificate for forwarding over TLS needs both the certificate file and the key file."},
        Case{"h", "", "k.pem", kForwardTls, "The forwarding client key file k.pem is not a full path."}}) {
    boxes_.clear();
    // Brings back the empty host, the transport and the files of settings_, so a row that leaves a
    // field empty does not meet the text of the one before.
    form_.LoadSettings();
    form_.CheckBox6->setChecked(true);
    form_.ComboBox1->setCurrentIndex(c.transport);
    // As in the test of the TLS files, a good value that must be left behind together with the bad
    // ones.
    form_.SpinEdit1->setValue(6000);
    form_.Edit4->setText(QString::fromLatin1(c.host));
    form_.Edit6->setText(QString::fromLatin1(c.cert));
    form_.Edit7->setText(QString::fromLatin1(c.key));
    form_.Button2Click();
    EXPECT_EQ(boxes_, std::vector<std::string>{c.told});
    EXPECT_EQ(form_.result(), QDialog::Rejected) << "not accepted";
    EXPECT_EQ(settings_.Forward, 0);
    EXPECT_EQ(settings_.PortNumber, 514);
    // Checked in each round, so a file written by any row would show up in that same row.
    EXPECT_FALSE(std::filesystem::exists(ini_));
  }
}

// Changes the tray boxes, the port and the folder and then leaves through Cancel. All of these
// live in the controls until OK, so there is nothing to undo.
TEST_F(SetupFormTest, CancelAfterChangingEveryControlChangesNothing) {
  chosen_ = QStringLiteral("/srv/elsewhere");
  form_.CheckBox1->setChecked(true);
  form_.CheckBox2->setChecked(true);
  form_.SpinEdit1->setValue(1);
  // The chosen folder goes into the memo, not into settings_, and so Cancel drops it like the
  // rest.
  form_.Button3Click();
  form_.Button1Click();
  EXPECT_EQ(form_.result(), QDialog::Rejected);
  EXPECT_EQ(settings_.StayInTray, 0);
  EXPECT_EQ(settings_.StayInTrayAtRun, 0);
  EXPECT_EQ(settings_.PortNumber, 514);
  EXPECT_EQ(settings_.LogSaveFolder, "/var/log/veltrad");
  // The tray mode is not switched while the box is being clicked; a call made early would remain
  // in force after Cancel.
  EXPECT_TRUE(trayModes_.empty());
  EXPECT_FALSE(std::filesystem::exists(ini_));
}

// Takes the entry through its whole life: absent, written, shown as checked, removed, and removed
// once more when there is none. The file itself is the setting, as no key in the ini file records
// it.
TEST_F(SetupFormTest, StartAtLoginShowsTheEntryAndOkWritesOrRemovesIt) {
  EXPECT_FALSE(form_.CheckBox3->isChecked());
  form_.CheckBox3->setChecked(true);
  form_.Button2Click();
  ASSERT_TRUE(Succeeded(form_.LastAutostartError()));
  std::string ownEntry;
  std::string executable;
  // The entry names the program that is running, which is this test's own executable, so the
  // expected text is built from that path and not from a fixed one.
  ASSERT_TRUE(Succeeded(platform::ExecutablePath(executable)));
  ASSERT_TRUE(Succeeded(autostart::EntryText(executable, ownEntry)));
  EXPECT_EQ(ReadFile(entry_), ownEntry);

  // Makes the form look at the disk again; the box would be checked anyway from the click above,
  // so the check mark alone would prove little without a fresh load.
  form_.LoadSettings();
  EXPECT_TRUE(form_.CheckBox3->isChecked()) << "an existing entry shows as checked";
  form_.CheckBox3->setChecked(false);
  form_.Button2Click();
  ASSERT_TRUE(Succeeded(form_.LastAutostartError()));
  EXPECT_FALSE(std::filesystem::exists(entry_));
  form_.Button2Click();  // unchecked again, with no entry to remove
  EXPECT_TRUE(Succeeded(form_.LastAutostartError()));
  // Neither the switching nor the removal of a missing entry may bother the user with a message.
  EXPECT_TRUE(boxes_.empty());
}

// Covers both directions: a missing entry must not appear, and one that exists must not be removed
// or rewritten.
TEST_F(SetupFormTest, CancelLeavesTheEntryAsItWas) {
  for (const bool present : {false, true}) {
    if (present) {
      // A path that is not the test's own program, with a space in it. If the form rewrote the
      // entry, even with the box left checked, the text would change and the last comparison would
      // fail.
      ASSERT_TRUE(Succeeded(autostart::WriteEntry(entry_, "/opt/by hand/veltrad")));
    }
    const std::string before = ReadFile(entry_);
    form_.LoadSettings();
    EXPECT_EQ(form_.CheckBox3->isChecked(), present);
    // The opposite of what is on the disk, so OK would have had something to do here.
    form_.CheckBox3->setChecked(!present);
    form_.Button1Click();
    EXPECT_EQ(std::filesystem::exists(entry_), present);
    EXPECT_EQ(ReadFile(entry_), before);
  }
}

// Autostart is handled apart from the other settings: when it fails, the user is told why, but the
// port is taken, the ini file is written and the dialog closes as accepted.
TEST_F(SetupFormTest, EntryThatCannotBeSwitchedIsToldAndTheRestIsStillTaken) {
  struct Case {
    bool check;
    // Prepares the disk so that the switch must fail. A plain function pointer is enough because
    // the lambdas below capture nothing; the path comes in as the argument.
    void (*spoil)(const std::string& entry);
    const char* told;
    int code;
  };
  // For switching on, the entry's path is cut at its last slash and a file is put where the
  // autostart folder should be, which gives ENOTDIR. For switching off, the entry's own name
  // becomes a folder with another inside, so that it cannot be removed as a file, which gives
  // EISDIR.
  const Case cases[] = {
      // A file where the autostart folder should be: nothing can be written under it.
      {true, [](const std::string& entry) { WriteFile(entry.substr(0, entry.rfind('/')), "x"); },
       "Start at login could not be switched on: ", ENOTDIR},
      // A folder with something in it at the entry's name cannot be removed.
      {false, [](const std::string& entry) { std::filesystem::create_directories(entry + "/inside"); },
       "Start at login could not be switched off: ", EISDIR},
  };
  for (const Case& c : cases) {
    // Starts from an empty configuration folder, since what the first row leaves, a file named
    // "autostart", would keep the second from creating its folders. The folder has to be made
    // again before spoil runs, because the first row writes a file directly into it.
    std::filesystem::remove_all(tmp_.file("cfg"));
    std::filesystem::create_directories(tmp_.file("cfg"));
    c.spoil(entry_);
    boxes_.clear();
    form_.LoadSettings();
    form_.CheckBox3->setChecked(c.check);
    form_.SpinEdit1->setValue(6514);
    form_.Button2Click();
    // The form keeps the system's own code, so a caller can tell the causes apart without reading
    // the message.
    EXPECT_EQ(form_.LastAutostartError().code(), c.code) << c.told;
    ASSERT_EQ(boxes_.size(), 1u) << c.told;
    // rfind with position 0 looks at the start of the text only, so a result of 0 means that the
    // message begins with the expected words.
    EXPECT_EQ(boxes_[0].rfind(c.told, 0), 0u) << boxes_[0];
    EXPECT_NE(boxes_[0].find(form_.LastAutostartError().Describe()), std::string::npos) << boxes_[0];
    EXPECT_EQ(form_.result(), QDialog::Accepted);
    EXPECT_EQ(settings_.PortNumber, 6514);
    // The error of the ini file is kept apart from that of the autostart entry, and the one must
    // not show up as the other.
    EXPECT_EQ(form_.LastWriteError(), 0);
  }
}

// A stored 70000 goes beyond the spin box. It is shown as the upper limit, like PortForDialog in
// the settings' tests, and not wrapped to its low 16 bits, which would be 4464.
TEST_F(SetupFormTest, PortAboveTheRangeShowsAs65535) {
  settings_.PortNumber = 70000;
  form_.LoadSettings();
  EXPECT_EQ(form_.SpinEdit1->value(), 65535);
}

TEST_F(SetupFormTest, SelectShowsTheChosenFolderWhichOnlyOkTakes) {
  // chosen_ has no value yet, which stands for a cancelled folder dialog; the memo must keep its
  // text and not become empty.
  form_.Button3Click();  // the user cancels the folder dialog
  EXPECT_EQ(form_.Memo1->toPlainText(), QStringLiteral("/var/log/veltrad"));
  // This folder does not exist, and the dialog takes it all the same: a missing folder is no
  // reason to refuse OK.
  chosen_ = QStringLiteral("/srv/not-yet-there");
  form_.Button3Click();
  EXPECT_EQ(form_.Memo1->toPlainText(), QStringLiteral("/srv/not-yet-there"));
  // The memo already shows the new folder while the settings still hold the old one, so a Cancel
  // at this point would lose nothing.
  EXPECT_EQ(settings_.LogSaveFolder, "/var/log/veltrad");
  form_.Button2Click();
  EXPECT_EQ(settings_.LogSaveFolder, "/srv/not-yet-there");
}

}  // namespace
