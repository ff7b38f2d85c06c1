// The main window's status bar and tray with the real veltrad_rp beside this
// test program (copied there by the build): what it says while listening,
// when the port is taken, after a port change in Setup, and the tray's Quit.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/message_box.h"
#include "pump_until.h"
#include "receiver_test_support.h"
#include "server/main_form.h"
#include "server/setup_form.h"
#include "temp_dir.h"

using namespace server;
using namespace std::chrono_literals;

namespace {

class ServerStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", tmp_.path().c_str(), 1);
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(tmp_.path());
    oldBox_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& box) {
      boxes_.push_back(box.text);
      return platform::MessageBoxResult::Ok;
    });
    oldTray_ = std::exchange(TrayAvailable(), [] { return true; });
  }
  void TearDown() override {
    if (form_) {
      form_->Quit1->trigger();  // the receiver is told to close
      form_.reset();
    }
    TrayAvailable() = oldTray_;
    platform::SetMessageBoxHandler(oldBox_);
    std::filesystem::current_path(oldCwd_);
  }

  Tveltrad_form& Start(std::uint16_t port, const std::string& more = "") {
    std::ofstream(ini_, std::ios::binary) << "[Setup]\r\nPortNumber=" << port << "\r\nLogSaveFolder=" << tmp_.path().string()
                                          << "\r\n" << more;
    form_ = std::make_unique<Tveltrad_form>(ini_, tmp_.path().string());
    form_->CreateOtherForms();
    QObject::connect(form_.get(), &Tveltrad_form::closed, [this] { closed_ = true; });
    return *form_;
  }

  QString Field(const char* name) const { return form_->findChild<QLabel*>(QString::fromLatin1(name))->text(); }
  bool Shows(const char* name, const QString& text, std::chrono::milliseconds timeout = 10s) {
    return PumpUntil([&] { return Field(name) == text; }, timeout);
  }

  TempDir tmp_;
  std::string ini_ = tmp_.file("veltrad.ini");
  std::filesystem::path oldCwd_;
  platform::MessageBoxHandler oldBox_;
  std::function<bool()> oldTray_;
  std::vector<std::string> boxes_;
  std::unique_ptr<Tveltrad_form> form_;
  bool closed_ = false;
};

// Listening, lines counted, then a new port in Setup: the receiver moves at
// once, datagrams to the new port arrive, and the status says so.
TEST_F(ServerStatusTest, ListensCountsAndMovesToANewPortAtOnce) {
  const std::uint16_t first = receiver_test::FreeUdpPort();
  Tveltrad_form& form = Start(first);
  ASSERT_TRUE(Shows("StatusReceiving", QString("Listening on UDP port %1").arg(first))) << Field("StatusReceiving").toStdString();
  receiver_test::UdpSocket sender;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender.SendTo(first, "<134>line " + std::to_string(i)));
  ASSERT_TRUE(PumpUntil([&] { return Field("StatusCounts").startsWith(QStringLiteral("5 lines, ")); }, 10s))
      << Field("StatusCounts").toStdString();
  EXPECT_EQ(Field("StatusLog").toStdString(), form.Engine().Log().LogFileName());
  EXPECT_TRUE(form.TrayIcon()->toolTip().startsWith(QString("veltrad: Listening on UDP port %1 | 5 lines").arg(first)))
      << form.TrayIcon()->toolTip().toStdString();

  const std::uint16_t second = receiver_test::FreeUdpPort();
  QTimer::singleShot(0, [&] {
    form.SetupForm1->SpinEdit1->setValue(second);
    form.SetupForm1->Button2->click();
  });
  form.Setup2->trigger();
  ASSERT_TRUE(Shows("StatusReceiving", QString("Listening on UDP port %1").arg(second)))
      << Field("StatusReceiving").toStdString();
  ASSERT_TRUE(sender.SendTo(second, "<13>on the new port"));
  ASSERT_TRUE(PumpUntil([&] { return Field("StatusCounts").startsWith(QStringLiteral("1 lines, ")); }, 10s))
      << Field("StatusCounts").toStdString();
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();

  // The same port again changes nothing.
  QTimer::singleShot(0, [&] { form.SetupForm1->Button2->click(); });
  form.Setup2->trigger();
  EXPECT_EQ(Field("StatusCounts").left(8), QStringLiteral("1 lines,"));
}

TEST_F(ServerStatusTest, ATakenPortIsShownWithItsReason) {
  receiver_test::UdpSocket holder;  // holds the port for the whole test
  Start(holder.port());
  ASSERT_TRUE(Shows("StatusReceiving", QStringLiteral("Not listening: port taken")))
      << Field("StatusReceiving").toStdString();
  const QString tip = form_->findChild<QLabel*>(QStringLiteral("StatusReceiving"))->toolTip();
  EXPECT_TRUE(tip.startsWith(QString("Cannot listen on UDP port %1").arg(holder.port()))) << tip.toStdString();
}

// In tray mode the window's close only hides; the tray's Quit ends.
TEST_F(ServerStatusTest, QuitFromTheTrayMenuClosesForRealInTrayMode) {
  Tveltrad_form& form = Start(receiver_test::FreeUdpPort(), "StayInTray=1\r\nStayInTrayAtRun=1\r\n");
  form.show();
  form.close();
  EXPECT_FALSE(closed_);
  EXPECT_TRUE(form.PopupMenu1->actions().contains(form.Quit1));
  form.Quit1->trigger();
  EXPECT_TRUE(closed_);
  form_.reset();
}

}  // namespace
