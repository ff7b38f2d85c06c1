// The receiver core without its window, over a stand-in server in this
// process: the order of its start, activation and close, and the close rule.
#include "receiver/receiver.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/error_text.h"
#include "receiver_test_support.h"
#include "temp_dir.h"

using namespace receiver;

namespace {

using namespace receiver_test;

class ReceiverCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", tmp_.path().c_str(), 1); }

  // The core as the window builds it, its trace kept in `trace_`.
  void Start(const std::string& iniLines) {
    WriteFile(ini_, "[Setup]\r\n" + iniLines);
    Receiver::View view;
    view.showTrace = [this](std::string_view text) { trace_ += text; };
    view.showMessage = [this](const std::string& text) { messages_.push_back(text); };
    core_.SetView(view);
    core_.Start();
  }

  TempDir tmp_;
  std::string ini_ = tmp_.file("veltrad_rp.ini");
  Receiver core_{ini_};
  std::string trace_;
  std::vector<std::string> messages_;
  UdpSocket sender_;
};

TEST_F(ReceiverCoreTest, FindsTheServerAndRingBeforeListeningAndClosesInTheReverseOrder) {
  FakeServer server;
  server.CreateRing(FreeUdpPort());
  Start("DebugLogMode=1\r\n");
  EXPECT_EQ(core_.Listener(), nullptr);
  ASSERT_TRUE(core_.Activate());
  ASSERT_NE(core_.Listener(), nullptr);
  EXPECT_EQ(core_.Listener()->port(), server.ring()->PortNumber) << "the port comes from the ring";
  EXPECT_EQ(trace_, "FindWindow: OK\r\nOpenFileMapping OK\r\nMapViewOfFile OK\r\n");

  ASSERT_TRUE(sender_.SendTo(core_.Listener()->port(), "hello"));
  ASSERT_TRUE(PumpUntil([&] { return server.notifications == 1; }));
  ASSERT_EQ(server.DrainLines().size(), 1u);

  // Refused until an exit is asked for; then listener, ring, settings.
  shell::WindowPlacement placement{.top = 30, .left = 40, .height = 50, .width = 60};
  EXPECT_FALSE(core_.Close(placement));
  EXPECT_NE(core_.Listener(), nullptr);
  core_.RequestExit();
  trace_.clear();
  ASSERT_TRUE(core_.Close(placement));
  EXPECT_EQ(core_.Listener(), nullptr);
  EXPECT_FALSE(core_.RingMapped());
  EXPECT_EQ(trace_, "Datagrams dropped by the socket: 0\r\nLines dropped because the ring was full: 0\r\n");
  EXPECT_EQ(IniInt(ini_, "Top"), 30);
  EXPECT_EQ(IniInt(ini_, "Width"), 60);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(ReceiverCoreTest, TheServersCloseMessageAsksTheWindowToExit) {
  FakeServer server;
  server.CreateRing(FreeUdpPort());
  int exits = 0;
  Start("");
  Receiver::View view;
  view.exit = [&] {
    ++exits;
    core_.RequestExit();
  };
  core_.SetView(view);
  ASSERT_TRUE(core_.Activate());
  // The server sends WM_UDPRecv_Close from another process; here a thread of
  // the test stands in, since a window does not message itself.
  std::atomic<int> sent{-1};
  std::thread server_thread([&] {
    platform::Window window;
    platform::LRESULT result = 0;
    platform::Error err = platform::FindWindow(names::kReceiverClass, names::kReceiverCaption, window);
    if (err.ok()) err = platform::SendMessage(window, WM_UDPRecv_Close, 0, 0, result, std::chrono::seconds(10));
    sent = err.code();
  });
  // The answer is written from this thread's event loop.
  const bool answered = PumpUntil([&] { return sent != -1; });
  server_thread.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(core_.Close({}));
}

TEST_F(ReceiverCoreTest, WithoutTheRingNothingIsBoundAndTheMessageSaysWhy) {
  FakeServer server;  // the window, but no ring
  Start("");
  EXPECT_FALSE(core_.Activate());
  EXPECT_EQ(core_.Listener(), nullptr);
  EXPECT_EQ(messages_, std::vector<std::string>{Receiver::kRingMessage});
}

}  // namespace
