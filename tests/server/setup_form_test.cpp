// The Setup dialog: its controls, OK that takes four values, writes four
// keys and switches the autostart entry, Cancel that changes nothing, and
// Select through its folder seam.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>

#include "error_check.h"
#include "log_fixture.h"
#include "platform/executable_path.h"
#include "platform/message_box.h"
#include "scoped_env.h"
#include "server/autostart.h"
#include "server/setup_form.h"

using namespace server;

namespace {

class SetupFormTest : public ::testing::Test {
 protected:
  SetupFormTest() {
    settings_.PortNumber = 514;
    settings_.LogSaveFolder = "/var/log/veltrad";
    form_.SetDirectoryChooser([this](QWidget*) { return chosen_; });
    oldBox_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& box) {
      boxes_.push_back(box.text);
      return platform::MessageBoxResult::Ok;
    });
    form_.LoadSettings();
  }
  ~SetupFormTest() override { platform::SetMessageBoxHandler(oldBox_); }

  TempDir tmp_;
  std::string ini_ = tmp_.file("veltrad.ini");
  // The autostart entry goes to a configuration folder of the test's own.
  ScopedEnv config_{"XDG_CONFIG_HOME", tmp_.file("cfg")};
  std::string entry_ = tmp_.file("cfg") + "/autostart/veltrad.desktop";
  std::vector<std::string> boxes_;
  platform::MessageBoxHandler oldBox_;
  ServerSettings settings_;
  std::vector<int> trayModes_;
  std::optional<QString> chosen_;
  TSetupForm1 form_{settings_, ini_, [this](std::uint8_t mode) { trayModes_.push_back(mode); }};
};

struct Control {
  const char* name;
  int left, top, width, height;
  const char* text;
};

TEST_F(SetupFormTest, ControlsStandWhereTheFormPutsThem) {
  EXPECT_EQ(form_.windowTitle(), QStringLiteral("Setup"));
  EXPECT_EQ(form_.size(), QSize(291, 248));
  for (const Control& c : {Control{"CheckBox1", 16, 16, 113, 17, "Stay in Tasktray"},
                           Control{"CheckBox2", 16, 40, 161, 17, "Stay in Tasktray at Run"},
                           Control{"CheckBox3", 16, 186, 161, 17, "Start at login"},
                           Control{"SpinEdit1", 16, 64, 121, 21, nullptr}, Control{"Label1", 148, 69, 64, 12, "Port Number"},
                           Control{"Memo1", 16, 93, 185, 81, nullptr}, Control{"Label2", 208, 93, 54, 12, "Log Folder"},
                           Control{"Button3", 208, 144, 75, 25, "Select"}, Control{"Button1", 16, 216, 75, 25, "Cancel"},
                           Control{"Button2", 208, 216, 75, 25, "OK"}}) {
    const auto* widget = form_.findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(widget, nullptr) << c.name;
    if (qobject_cast<const QLabel*>(widget) != nullptr) {
      // Labels keep their place and grow from their designed size to fit their text.
      EXPECT_EQ(widget->pos(), QPoint(c.left, c.top)) << c.name;
      EXPECT_GE(widget->width(), c.width) << c.name;
      EXPECT_GE(widget->height(), c.height) << c.name;
      EXPECT_GE(widget->width(), widget->sizeHint().width()) << c.name;
    } else {
      EXPECT_EQ(widget->geometry(), QRect(c.left, c.top, c.width, c.height)) << c.name;
    }
    if (c.text == nullptr) continue;
    const QVariant text = widget->property("text");
    EXPECT_EQ(text.toString(), QString::fromLatin1(c.text)) << c.name;
  }
  EXPECT_EQ(form_.SpinEdit1->minimum(), 0);
  EXPECT_EQ(form_.SpinEdit1->maximum(), 65535);
  EXPECT_TRUE(form_.Memo1->isReadOnly());
}

TEST_F(SetupFormTest, OkTakesTheValuesSwitchesTrayModeAndWritesItsFourKeys) {
  EXPECT_EQ(form_.Memo1->toPlainText(), QStringLiteral("/var/log/veltrad"));
  form_.CheckBox1->setChecked(true);
  form_.SpinEdit1->setValue(6514);
  form_.Button2Click();
  EXPECT_EQ(settings_.StayInTray, 1);
  EXPECT_EQ(settings_.StayInTrayAtRun, 0);
  EXPECT_EQ(settings_.PortNumber, 6514);
  EXPECT_EQ(trayModes_, std::vector<int>{1});
  EXPECT_EQ(form_.result(), QDialog::Accepted);
  EXPECT_EQ(form_.LastWriteError(), 0);
  EXPECT_EQ(ReadFile(ini_),
            "[Setup]\r\nStayInTray=1\r\nStayInTrayAtRun=0\r\nPortNumber=6514\r\nLogSaveFolder=/var/log/veltrad\r\n");
}

TEST_F(SetupFormTest, CancelAfterChangingEveryControlChangesNothing) {
  chosen_ = QStringLiteral("/srv/elsewhere");
  form_.CheckBox1->setChecked(true);
  form_.CheckBox2->setChecked(true);
  form_.SpinEdit1->setValue(1);
  form_.Button3Click();
  form_.Button1Click();
  EXPECT_EQ(form_.result(), QDialog::Rejected);
  EXPECT_EQ(settings_.StayInTray, 0);
  EXPECT_EQ(settings_.StayInTrayAtRun, 0);
  EXPECT_EQ(settings_.PortNumber, 514);
  EXPECT_EQ(settings_.LogSaveFolder, "/var/log/veltrad");
  EXPECT_TRUE(trayModes_.empty());
  EXPECT_FALSE(std::filesystem::exists(ini_));
}

TEST_F(SetupFormTest, StartAtLoginShowsTheEntryAndOkWritesOrRemovesIt) {
  EXPECT_FALSE(form_.CheckBox3->isChecked());
  form_.CheckBox3->setChecked(true);
  form_.Button2Click();
  ASSERT_TRUE(Succeeded(form_.LastAutostartError()));
  std::string ownEntry;
  std::string executable;
  ASSERT_TRUE(Succeeded(platform::ExecutablePath(executable)));
  ASSERT_TRUE(Succeeded(autostart::EntryText(executable, ownEntry)));
  EXPECT_EQ(ReadFile(entry_), ownEntry);

  form_.LoadSettings();
  EXPECT_TRUE(form_.CheckBox3->isChecked()) << "an existing entry shows as checked";
  form_.CheckBox3->setChecked(false);
  form_.Button2Click();
  ASSERT_TRUE(Succeeded(form_.LastAutostartError()));
  EXPECT_FALSE(std::filesystem::exists(entry_));
  form_.Button2Click();  // unchecked again, with no entry to remove
  EXPECT_TRUE(Succeeded(form_.LastAutostartError()));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(SetupFormTest, CancelLeavesTheEntryAsItWas) {
  for (const bool present : {false, true}) {
    if (present) {
      ASSERT_TRUE(Succeeded(autostart::WriteEntry(entry_, "/opt/by hand/veltrad")));
    }
    const std::string before = ReadFile(entry_);
    form_.LoadSettings();
    EXPECT_EQ(form_.CheckBox3->isChecked(), present);
    form_.CheckBox3->setChecked(!present);
    form_.Button1Click();
    EXPECT_EQ(std::filesystem::exists(entry_), present);
    EXPECT_EQ(ReadFile(entry_), before);
  }
}

TEST_F(SetupFormTest, EntryThatCannotBeSwitchedIsToldAndTheRestIsStillTaken) {
  struct Case {
    bool check;
    void (*spoil)(const std::string& entry);
    const char* told;
    int code;
  };
  const Case cases[] = {
      // A file where the autostart folder should be: nothing can be written under it.
      {true, [](const std::string& entry) { WriteFile(entry.substr(0, entry.rfind('/')), "x"); },
       "Start at login could not be switched on: ", ENOTDIR},
      // A folder with something in it at the entry's name cannot be removed.
      {false, [](const std::string& entry) { std::filesystem::create_directories(entry + "/inside"); },
       "Start at login could not be switched off: ", EISDIR},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(tmp_.file("cfg"));
    std::filesystem::create_directories(tmp_.file("cfg"));
    c.spoil(entry_);
    boxes_.clear();
    form_.LoadSettings();
    form_.CheckBox3->setChecked(c.check);
    form_.SpinEdit1->setValue(6514);
    form_.Button2Click();
    EXPECT_EQ(form_.LastAutostartError().code(), c.code) << c.told;
    ASSERT_EQ(boxes_.size(), 1u) << c.told;
    EXPECT_EQ(boxes_[0].rfind(c.told, 0), 0u) << boxes_[0];
    EXPECT_NE(boxes_[0].find(form_.LastAutostartError().Describe()), std::string::npos) << boxes_[0];
    EXPECT_EQ(form_.result(), QDialog::Accepted);
    EXPECT_EQ(settings_.PortNumber, 6514);
    EXPECT_EQ(form_.LastWriteError(), 0);
  }
}

TEST_F(SetupFormTest, PortAboveTheRangeShowsAs65535) {
  settings_.PortNumber = 70000;
  form_.LoadSettings();
  EXPECT_EQ(form_.SpinEdit1->value(), 65535);
}

TEST_F(SetupFormTest, SelectShowsTheChosenFolderWhichOnlyOkTakes) {
  form_.Button3Click();  // the user cancels the folder dialog
  EXPECT_EQ(form_.Memo1->toPlainText(), QStringLiteral("/var/log/veltrad"));
  chosen_ = QStringLiteral("/srv/not-yet-there");
  form_.Button3Click();
  EXPECT_EQ(form_.Memo1->toPlainText(), QStringLiteral("/srv/not-yet-there"));
  EXPECT_EQ(settings_.LogSaveFolder, "/var/log/veltrad");
  form_.Button2Click();
  EXPECT_EQ(settings_.LogSaveFolder, "/srv/not-yet-there");
}

}  // namespace
