// The receiver's window in this process, with this process also standing in
// for the server: hiding, the close rule, the first activation, and what the
// trace shows of the ring and the notifications.
#include "receiver/forms/receiver_form.h"

#include <filesystem>
#include <string>
#include <vector>

#include <QAction>
#include <QPlainTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include "common/error_text.h"
#include "common/ring/fifo_mapping.h"
#include "common/ring/mmfifo.h"
#include "platform/widgets/message_box.h"
#include "receiver_test_support.h"
#include "temp_dir.h"

using namespace receiver;

namespace {

namespace fs = std::filesystem;
using namespace receiver_test;

// The memo holds lines: a trace's CR LF shows as one line break.
std::string AsMemoShowsIt(std::string trace) {
  // Only the CR is erased, so the next search starts on the LF that has moved into its place:
  // "a\r\nb" becomes "a\nb". A CR without an LF behind it stays.
  for (size_t at = trace.find("\r\n"); at != std::string::npos; at = trace.find("\r\n", at)) trace.erase(at, 1);
  return trace;
}

class ReceiverFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", tmp_.path().c_str(), 1);
    // Each message is recorded and answered with Ok at once, so a test can check the texts and no
    // dialog waits for a user.
    previousHandler_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& request) {
      messages_.push_back(request.text);
      return platform::MessageBoxResult::Ok;
    });
  }
  // The handler set in SetUp captures this fixture, so it must be replaced before the fixture is
  // destroyed.
  void TearDown() override { platform::SetMessageBoxHandler(previousHandler_); }

  // The window as the program makes it: created, shown, first activation.
  std::unique_ptr<Tveltrad_rp_form> Open(const std::string& iniLines, ServerWatchOptions watch = {}) {
    WriteFile(ini_, "[Setup]\r\n" + iniLines);
    auto form = std::make_unique<Tveltrad_rp_form>(ini_, watch);
    // Connected before the activation, because the form may close during it: without a ring,
    // closed_ is already 1 when Open returns.
    QObject::connect(form.get(), &Tveltrad_rp_form::closed, [this](int exitStatus) {
      ++closed_;
      exitStatus_ = exitStatus;
    });
    form->show();
    form->FormActivate();
    return form;
  }

  // toPlainText separates lines with a bare "\n", so expected texts are written with "\n" or
  // passed through AsMemoShowsIt.
  static std::string Memo(const Tveltrad_rp_form& form) {
    return form.findChild<QPlainTextEdit*>("Memo1")->toPlainText().toStdString();
  }

  // Sends `count` datagrams and waits until the form has handled them all
  // and every notification it sent has come back. The datagrams are all in
  // the socket before the first is read, so one wake-up takes them all before
  // any notification can come back. The trace must be on.
  void SendAndWait(const Tveltrad_rp_form& form, FakeServer& server, int count) {
    const int before = server.notifications;
    for (int i = 0; i < count; ++i) ASSERT_TRUE(sender_.SendTo(form.listener()->port(), "line " + std::to_string(i)));
    // The first condition keeps the wait from succeeding at once with all counts at 0. The other
    // two compare totals since the form was opened, because the memo also holds the traces of
    // earlier notifications.
    ASSERT_TRUE(PumpUntil([&] {
      const std::string memo = Memo(form);
      return server.notifications > before && Occurrences(memo, "SendAsyncProc: OK") == server.notifications &&
             Occurrences(memo, "SendMessageCallback: OK") == server.notifications;
    }));
  }

  TempDir tmp_;
  // Initialized from tmp_, which must therefore stay declared above it.
  std::string ini_ = tmp_.file("veltrad_rp.ini");
  UdpSocket sender_;
  std::vector<std::string> messages_;
  // A count rather than a flag, so that a second closed() would show.
  int closed_ = 0;
  int exitStatus_ = -1;  // as closed() last gave it
  platform::MessageBoxHandler previousHandler_;
};

struct HideCase {
  const char* name;
  const char* formHide;
  bool hides;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HideCase.
void PrintTo(const HideCase& c, std::ostream* os) { *os << c.name; }

class ReceiverHideTest : public ReceiverFormTest, public ::testing::WithParamInterface<HideCase> {};

TEST_P(ReceiverHideTest, HidesAtTheFirstTickOnlyWhenFormHideAndSavesTheMinimizedState) {
  FakeServer server;
  server.CreateRing(FreeUdpPort());
  auto form = Open(std::string("FormHide=") + GetParam().formHide + "\r\n");
  ASSERT_NE(form->listener(), nullptr);
  auto* timer = form->findChild<QTimer*>("Timer1");
  if (GetParam().hides) {
    EXPECT_TRUE(PumpUntil([&] { return !form->isVisible(); }));
    EXPECT_TRUE(PumpUntil([&] { return server.foreground_requests == 1; }))
        << "the server's window was not brought forward";
  } else {
    EXPECT_FALSE(timer->isActive());
    EXPECT_TRUE(form->isVisible());
  }
  EXPECT_FALSE(timer->isActive());

  form->WMUDPRecvClose();
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(IniInt(ini_, "WindowState"), GetParam().hides ? 1 : 0);
  EXPECT_EQ(IniInt(ini_, "FormHide"), GetParam().hides ? 1 : 0);
  EXPECT_EQ(server.foreground_requests, GetParam().hides ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(FormHide, ReceiverHideTest,
                         ::testing::Values(HideCase{"One", "1", true}, HideCase{"Zero", "0", false},
                                           HideCase{"LowByteZero", "256", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiverFormTest, CloseBoxIsRefusedAndExitStopsListeningUnmapsAndSaves) {
  FakeServer server;
  server.CreateRing(FreeUdpPort());
  auto form = Open("FormHide=0\r\nTop=20\r\nLeft=30\r\nHeight=200\r\nWidth=300\r\n");

  // QWidget::close returns false when the widget refuses the close event.
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->isVisible());
  EXPECT_NE(form->listener(), nullptr);
  EXPECT_TRUE(form->ringMapped());
  EXPECT_EQ(closed_, 0);

  // With the file gone, the values read below can only come from the save at exit, not from what
  // Open wrote.
  fs::remove(ini_);
  form->findChild<QAction*>("Exit1")->trigger();
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(exitStatus_, receiver_exit::kNormal);
  EXPECT_EQ(form->listener(), nullptr);
  EXPECT_FALSE(form->ringMapped());
  EXPECT_EQ(IniInt(ini_, "WindowState"), 0);
  EXPECT_EQ(IniInt(ini_, "Top"), 20);
  EXPECT_EQ(IniInt(ini_, "Left"), 30);
  EXPECT_EQ(IniInt(ini_, "Height"), 200);
  EXPECT_EQ(IniInt(ini_, "Width"), 300);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(ReceiverFormTest, SecondActivationDoesNothingAgain) {
  FakeServer server;
  server.CreateRing(FreeUdpPort());
  auto form = Open("FormHide=0\r\nDebugLogMode=1\r\n");
  const platform::UdpListener* first = form->listener();
  form->FormActivate();
  form->activateWindow();
  // The condition is never true, so this just runs the event loop for 20 ms, giving a queued
  // activation the chance to arrive.
  PumpUntil([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_EQ(form->listener(), first);
  // A repeated activation would look the window up again and trace a second line.
  EXPECT_EQ(Occurrences(Memo(*form), "FindWindow: OK"), 1);
  form->Exit1Click();
}

TEST_F(ReceiverFormTest, RingFullDropsWholeLinesStillNotifiesAndCountsThemAtClose) {
  FakeServer server;
  server.CreateRing(FreeUdpPort());
  // One free place only: RP2 stands right behind WP.
  server.ring()->RP2 = 1;
  auto form = Open("FormHide=0\r\nDebugLogMode=1\r\nDebugDisplayLinesMax=1000\r\n");
  SendAndWait(*form, server, 3);
  // WP has not moved, so no part of a dropped line was left in the ring.
  EXPECT_EQ(server.ring()->WP, 0);
  form->Exit1Click();
  // Read after the exit, since the drop counts are traced only at the close.
  const std::string memo = Memo(*form);
  // At least one rather than three, because datagrams taken in one wake-up can share a
  // notification.
  EXPECT_GE(Occurrences(memo, "SendMessageCallback: OK"), 1) << "the server was not told";
  EXPECT_NE(memo.find("Lines dropped because the ring was full: 3\n"), std::string::npos) << memo;
  EXPECT_NE(memo.find("Datagrams dropped by the socket: 0\n"), std::string::npos) << memo;
}

TEST_F(ReceiverFormTest, ServerWindowGoneLinesStillReachTheRingAndEachNotificationFailureIsTraced) {
  FakeServer server;
  server.CreateRing(FreeUdpPort());
  // Closed before Open, so the form's own lookup fails and it never has a window to notify.
  server.CloseWindow();
  auto form = Open("FormHide=0\r\nDebugLogMode=1\r\nDebugDisplayLinesMax=1000\r\n");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(sender_.SendTo(form->listener()->port(), "x"));
  // The parenthesis is how an error text begins, so successful sends, traced as "OK", are not
  // counted. One failure is expected per datagram.
  ASSERT_TRUE(PumpUntil([&] { return Occurrences(Memo(*form), "SendMessageCallback: (") == 2; })) << Memo(*form);
  EXPECT_EQ(server.DrainLines().size(), 2u);
  const std::string memo = Memo(*form);
  // rfind with position 0 tests only the start of the memo: the failed lookup must be the first
  // thing traced.
  EXPECT_EQ(memo.rfind(AsMemoShowsIt("FindWindow: " + GetErrorText(ENOENT)), 0), 0u) << memo;
  EXPECT_EQ(Occurrences(memo, AsMemoShowsIt("SendMessageCallback: " + GetErrorText(EBADF))), 2);
  form->Exit1Click();
}

TEST_F(ReceiverFormTest, WithoutRingNoPortIsBoundAndTheWindowClosesWithTheReason) {
  FakeServer server;  // the window, but no ring
  auto form = Open("");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], std::string(Tveltrad_rp_form::kRingMessage) + "\n" + NoRingReason());
  EXPECT_EQ(form->listener(), nullptr);
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(exitStatus_, receiver_exit::kNoRing);
  EXPECT_FALSE(form->isVisible());
}

// An orphan stays while it loses nothing: a line refused while its server
// was there is that server's to report. Refused once orphaned, lines end it
// as File > Exit does, with its own status and the count on stderr.
TEST_F(ReceiverFormTest, OrphanThatLosesLinesClosesTheWindowWithItsStatusAndTheCount) {
  FakeServer server;
  server.CreateRing(FreeUdpPort());
  auto form = Open("FormHide=0\r\nDebugLogMode=1\r\n", {.interval = std::chrono::milliseconds(10)});
  ASSERT_NE(form->listener(), nullptr);
  const std::uint16_t port = form->listener()->port();
  // Full: the one place that always stays free is all there is.
  server.ring()->WP = 0;
  server.ring()->RP2 = 1;
  ASSERT_TRUE(sender_.SendTo(port, "refused while the server is there"));
  ASSERT_TRUE(PumpUntil([&] { return server.notifications == 1; }));

  server.CloseWindow();
  ASSERT_TRUE(PumpUntil([&] { return Memo(*form).find("orphaned") != std::string::npos; }));
  PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(closed_, 0) << "nothing was lost since";

  ::testing::internal::CaptureStderr();
  // Both are in the socket before the first is read: one wake-up refuses both.
  ASSERT_TRUE(sender_.SendTo(port, "lost 1"));
  ASSERT_TRUE(sender_.SendTo(port, "lost 2"));
  const bool closed = PumpUntil([&] { return closed_ > 0; });
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(exitStatus_, receiver_exit::kOrphanLost);
  EXPECT_NE(err.find("2 lines received while no veltrad ran were lost: the receive ring was full; the receiver ends\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(form->listener(), nullptr);
  EXPECT_FALSE(form->ringMapped());
}

// An orphan whose ring lost its name (the runtime folder cleared) can be taken
// over by no server: it ends, and says what waited in the ring.
TEST_F(ReceiverFormTest, OrphanWhoseRingWasRemovedEndsAndSaysWhatWaitedInIt) {
  FakeServer server;
  server.CreateRing(FreeUdpPort());
  auto form = Open("FormHide=0\r\nDebugLogMode=1\r\n", {.interval = std::chrono::milliseconds(10)});
  ASSERT_NE(form->listener(), nullptr);
  ASSERT_TRUE(sender_.SendTo(form->listener()->port(), "waits in the ring"));
  ASSERT_TRUE(PumpUntil([&] { return server.notifications == 1; }));
  const std::size_t waiting = static_cast<std::size_t>(PendingLog(*server.ring()));

  server.CloseWindow();
  ASSERT_TRUE(PumpUntil([&] { return Memo(*form).find("orphaned") != std::string::npos; }));
  PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(closed_, 0) << "its ring can still be taken over";

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(Succeeded(RemoveFifoMapping()));
  const bool closed = PumpUntil([&] { return closed_ > 0; });
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(closed);
  EXPECT_EQ(exitStatus_, receiver_exit::kNormal);
  EXPECT_NE(err.find("the receive ring was removed while no veltrad ran; " + std::to_string(waiting) +
                     " bytes of lines in it are lost; the receiver ends\n"),
            std::string::npos)
      << err;
}

}  // namespace
