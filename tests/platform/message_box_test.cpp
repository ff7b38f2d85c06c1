#include "platform/message_box.h"

#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using platform::MessageBoxButtons;
using platform::MessageBoxIcon;
using platform::MessageBoxRequest;
using platform::MessageBoxResult;

TEST(MessageBoxTest, InstalledHandlerSeesTheBoxAndAnswersIt) {
  std::vector<MessageBoxRequest> seen;
  const auto previous = platform::SetMessageBoxHandler([&](const MessageBoxRequest& request) {
    seen.push_back(request);
    return MessageBoxResult::No;
  });
  const MessageBoxResult result = platform::ShowMessageBox(
      {"veltrad_rp", "veltrad.exe が実行されていません", MessageBoxIcon::Warning, MessageBoxButtons::YesNo});
  platform::SetMessageBoxHandler(previous);

  EXPECT_EQ(result, MessageBoxResult::No);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].caption, "veltrad_rp");
  EXPECT_EQ(seen[0].text, "veltrad.exe が実行されていません");
  EXPECT_EQ(seen[0].icon, MessageBoxIcon::Warning);
  EXPECT_EQ(seen[0].buttons, MessageBoxButtons::YesNo);
}

// Without a handler a real QMessageBox comes up; the timer plays the user.
TEST(MessageBoxTest, DefaultShowsAQMessageBoxAndReturnsTheClickedButton) {
  QString caption;
  QString text;
  QTimer user;
  int ticks = 0;
  QObject::connect(&user, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      // Never leave the test hanging in the modal loop.
      if (++ticks > 2000) QApplication::closeAllWindows();
      return;
    }
    user.stop();
    caption = box->windowTitle();
    text = box->text();
    box->button(QMessageBox::Cancel)->click();
  });
  user.start(10);

  const MessageBoxResult result = platform::ShowMessageBox(
      {"veltrad", "UnmapViewOfFile failed", MessageBoxIcon::Critical, MessageBoxButtons::OkCancel});
  EXPECT_EQ(result, MessageBoxResult::Cancel);
  EXPECT_EQ(caption, QStringLiteral("veltrad"));
  EXPECT_EQ(text, QStringLiteral("UnmapViewOfFile failed"));
}

}  // namespace
