// The Setup dialog: its controls, OK that takes four values and writes four
// keys, Cancel that changes nothing, and Select through its folder seam.
#include <optional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>

#include "log_fixture.h"
#include "server/setup_form.h"

using namespace server;

namespace {

class SetupFormTest : public ::testing::Test {
 protected:
  SetupFormTest() {
    settings_.PortNumber = 514;
    settings_.LogSaveFolder = "/var/log/veltrad";
    form_.SetDirectoryChooser([this](QWidget*) { return chosen_; });
    form_.LoadSettings();
  }

  TempDir tmp_;
  std::string ini_ = tmp_.file("veltrad.ini");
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
