#include "platform/widgets/message_box.h"

#include <cerrno>
#include <string>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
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

// The box of the default handler where there is a display; the timer plays the user.
TEST(MessageBoxTest, QMessageBoxReturnsTheClickedButton) {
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

  const MessageBoxResult result = platform::ShowQMessageBox(
      {"veltrad", "UnmapViewOfFile failed", MessageBoxIcon::Critical, MessageBoxButtons::OkCancel});
  EXPECT_EQ(result, MessageBoxResult::Cancel);
  EXPECT_EQ(caption, QStringLiteral("veltrad"));
  EXPECT_EQ(text, QStringLiteral("UnmapViewOfFile failed"));
}

// Without a display (the tests' offscreen platform) nobody could answer a
// box: the default handler writes the text to stderr, once, and answers as a
// box closed without a button; a request for stderr is written there whatever
// the handler.
TEST(MessageBoxTest, WithoutDisplayTheTextGoesToStderrOnce) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
  struct Case {
    bool toStderr;
    MessageBoxButtons buttons;
    MessageBoxResult answer;
  };
  for (const Case& c : {Case{false, MessageBoxButtons::YesNo, MessageBoxResult::No},
                        Case{true, MessageBoxButtons::OkCancel, MessageBoxResult::Cancel}}) {
    ::testing::internal::CaptureStderr();
    MessageBoxRequest request{"veltrad", "the log folder cannot be written\r\n", MessageBoxIcon::Warning, c.buttons};
    request.toStderr = c.toStderr;
    const MessageBoxResult result = platform::ShowMessageBox(request);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.answer);
    EXPECT_EQ(err, std::string(program_invocation_short_name) + ": the log folder cannot be written\n");
  }

  // With a handler installed the request still reaches stderr when asked.
  const auto previous = platform::SetMessageBoxHandler([](const MessageBoxRequest&) { return MessageBoxResult::Ok; });
  ::testing::internal::CaptureStderr();
  MessageBoxRequest request{"veltrad", "port taken"};
  request.toStderr = true;
  (void)platform::ShowMessageBox(request);
  const std::string err = ::testing::internal::GetCapturedStderr();
  platform::SetMessageBoxHandler(previous);
  EXPECT_NE(err.find("port taken"), std::string::npos);
}

}  // namespace
