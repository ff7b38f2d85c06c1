// The sender without its window: Start reads the ini file of a temporary
// folder, the scheduler sends through the core's socket to a catcher on
// 127.0.0.1, and Close ends the run and saves the settings.
#include "sender/core/sender.h"

#include <string>

#include <gtest/gtest.h>

#include "file_text.h"
#include "platform/private_profile.h"
#include "send_fixture.h"
#include "temp_dir.h"
#include "udp_catcher.h"

namespace {

using namespace sender;

class SenderTest : public ::testing::Test {
 protected:
  std::string Key(const char* key) const { return platform::GetPrivateProfileString("Setup", key, "(none)", ini_); }

  TempDir tmp_;
  std::string ini_ = tmp_.file("pondrel.ini");
  UdpCatcher catcher_;
  RecordingHost host_;
};

// Every key, in the order and spelling the program has always written them;
// an entry already in the file is replaced where it stands.
TEST_F(SenderTest, CloseWritesEveryKeyAndKeepsWhatStartRead) {
  // A run length set by hand goes back as it was read.
  WriteFile(ini_, "[Setup]\nipaddr=127.0.0.1\nCountTimeSetting=7\nWindowState=0\nTop=-5\nLeft=30\n");
  Sender core(ini_, host_);
  core.Start();
  EXPECT_EQ(core.settings().IpAddr, "127.0.0.1");
  EXPECT_EQ(core.settings().CountTimeSetting, static_cast<RunLength>(7));
  EXPECT_EQ(core.placement().top, -5);
  EXPECT_EQ(core.placement().left, 30);
  core.settings().LocalPort = catcher_.port();
  core.settings().DummyDataFileName = "a b.bin";
  core.placement().height = 99;
  core.Close(CloseReason::User);
  EXPECT_EQ(ReadFile(ini_),
            "[Setup]\nipaddr=127.0.0.1\nCountTimeSetting=7\nWindowState=0\nTop=-5\nLeft=30\n"
            "Height=99\nWidth=320\nLocalPort=" +
                std::to_string(catcher_.port()) +
                "\nTimeInterval=20\nCounterSetting=1\nSecondsSetting=0\nMinutesSetting=0\n"
                "HoursSetting=0\nDummyDataFromFile=0\nDummyDataFileName=a b.bin\n");
}

// A log-off and an interrupt close the sender as the user does: each saves.
// Closed minimized or maximized, the last normal placement stays in the file.
TEST_F(SenderTest, EveryCloseSavesAndANonNormalOneKeepsThePlacement) {
  WriteFile(ini_, "[Setup]\nIPAddr=127.0.0.1\nTop=40\nLeft=50\nHeight=60\nWidth=70\n");
  struct Case {
    CloseReason reason;
    shell::WindowState state;
  };
  int counter = 100;
  for (const Case c : {Case{CloseReason::User, shell::WindowState::Maximized},
                       Case{CloseReason::LogOff, shell::WindowState::Minimized},
                       Case{CloseReason::Interrupt, shell::WindowState::Maximized}}) {
    Sender core(ini_, host_);
    core.Start();
    core.settings().CounterSetting = ++counter;
    core.placement() = {c.state, 1, 2, 3, 4};
    core.Close(c.reason);
    EXPECT_EQ(Key("CounterSetting"), std::to_string(counter)) << counter;
    EXPECT_EQ(Key("WindowState"), std::to_string(static_cast<int>(c.state))) << counter;
    EXPECT_EQ(Key("Top") + Key("Left") + Key("Height") + Key("Width"), "40506070") << counter;
  }
}

TEST_F(SenderTest, ARunSendsToTheIniDestinationAndCloseEndsItWithoutALine) {
  WriteFile(ini_, "[Setup]\nIPAddr=127.0.0.1\nLocalPort=" + std::to_string(catcher_.port()) +
                      "\nCounterSetting=10\nTimeInterval=35\n");
  Sender core(ini_, host_);
  core.Start();
  core.scheduler().Start();
  EXPECT_TRUE(host_.running);
  EXPECT_EQ(host_.interval, 35);
  core.scheduler().SendTick();
  core.scheduler().SendTick();
  for (const int packet : {0, 1}) {
    const auto datagram = catcher_.Receive();
    ASSERT_TRUE(datagram) << packet;
    EXPECT_EQ(PacketNumberOf(*datagram), packet);
  }

  const auto lines = host_.lines;
  core.Close(CloseReason::User);
  EXPECT_FALSE(core.scheduler().running());
  EXPECT_FALSE(host_.running) << "the window's timers stop";
  EXPECT_EQ(host_.lines, lines);
  EXPECT_EQ(Key("CounterSetting"), "10");
}

}  // namespace
