#include "sender/core/send_settings.h"

#include <string>

#include <gtest/gtest.h>

#include "error_check.h"
#include "file_text.h"
#include "platform/private_profile.h"
#include "temp_dir.h"

namespace {

using namespace sender;

class SendSettingsTest : public ::testing::Test {
 protected:
  void WriteIni(const std::string& text) { WriteFile(ini_, text); }
  std::string IniText() const { return ReadFile(ini_); }
  // The fallback "(none)" makes an absent key show up as a mismatch instead of as an empty value.
  std::string Key(const char* key) const { return platform::GetPrivateProfileString("Setup", key, "(none)", ini_); }
  void Read() { ReadSenderSettings(ini_, placement_, settings_); }

  TempDir tmp_;
  // Built from tmp_, so tmp_ has to stay declared above it.
  std::string ini_ = tmp_.file("pondrel.ini");
  shell::WindowPlacement placement_;
  SendSettings settings_;
};

// Reads the default destination; nothing is sent anywhere.
TEST_F(SendSettingsTest, MissingFileGivesTheDefaults) {
  // Both values differ from the defaults, so the checks prove that reading overwrites old contents
  // even when there is no file.
  placement_.top = 99;
  settings_.IpAddr = "127.0.0.1";
  Read();
  EXPECT_EQ(placement_.state, shell::WindowState::Normal);
  EXPECT_EQ(placement_.top, 16);
  EXPECT_EQ(placement_.left, 16);
  EXPECT_EQ(placement_.height, 240);
  EXPECT_EQ(placement_.width, 320);
  EXPECT_EQ(settings_.IpAddr, "192.168.0.255");  // the default, only read: never sent to
  EXPECT_EQ(settings_.LocalPort, 514);
  EXPECT_EQ(settings_.TimeInterval, 20);
  EXPECT_EQ(settings_.CounterSetting, 1);
  EXPECT_EQ(settings_.CountTimeSetting, RunLength::Count);
  EXPECT_EQ(settings_.SecondsSetting, 0);
  EXPECT_EQ(settings_.MinutesSetting, 0);
  EXPECT_EQ(settings_.HoursSetting, 0);
  EXPECT_FALSE(settings_.DummyDataFromFile);
  EXPECT_EQ(settings_.DummyDataFileName, "");
}

TEST_F(SendSettingsTest, NarrowValuesKeepTheirLowBitsAndWideOnesAreUsedAsRead) {
  WriteIni(
      "[Setup]\nLocalPort=65536\nCountTimeSetting=256\nWindowState=258\nTimeInterval=1500000000\n"
      "CounterSetting=-7\nDummyDataFromFile=1\n");
  Read();
  EXPECT_EQ(settings_.LocalPort, 0);
  EXPECT_EQ(settings_.CountTimeSetting, RunLength::Count);
  EXPECT_EQ(placement_.state, shell::WindowState::Maximized);
  EXPECT_EQ(settings_.TimeInterval, 1500000000);
  EXPECT_EQ(settings_.CounterSetting, -7);
  EXPECT_TRUE(settings_.DummyDataFromFile);

  for (const auto& [stored, port] : {std::pair{"65537", 1}, {"-1", 65535}, {"514x", 514}, {"x", 0}}) {
    WriteIni(std::string("[Setup]\nLocalPort=") + stored + "\n");
    Read();
    EXPECT_EQ(settings_.LocalPort, port) << stored;
  }
}

TEST_F(SendSettingsTest, AddressKeyOfAnyCaseIsReadAndTheSameEntryWritten) {
  WriteIni("[Setup]\nipaddr=127.0.0.9\n");
  Read();
  EXPECT_EQ(settings_.IpAddr, "127.0.0.9");

  settings_.IpAddr = "127.0.0.1";
  ASSERT_TRUE(Succeeded(WriteSenderSettings(ini_, placement_, settings_)));
  const std::string text = IniText();
  EXPECT_EQ(text.find("127.0.0.9"), std::string::npos) << text;
  // First and last match at the same place means a single entry. The read below confirms that
  // there is one at all.
  EXPECT_EQ(text.find("=127.0.0.1"), text.rfind("=127.0.0.1")) << "one entry: " << text;
  Read();
  EXPECT_EQ(settings_.IpAddr, "127.0.0.1");
}

TEST_F(SendSettingsTest, LongFileNameIsCutTo1023Characters) {
  // Of the 1100 characters the last 77 are dropped.
  const std::string name(1100, 'n');
  WriteIni("[Setup]\nDummyDataFileName=" + name + "\n");
  Read();
  EXPECT_EQ(settings_.DummyDataFileName, name.substr(0, 1023));
}

TEST_F(SendSettingsTest, WrittenSettingsReadBackAndANonNormalCloseKeepsTheGeometry) {
  // The initializer order is state, top, left, height, width.
  const shell::WindowPlacement normal{shell::WindowState::Normal, -20, 30, 400, 500};
  SendSettings sent;
  sent.IpAddr = "127.0.0.1";
  sent.LocalPort = 65535;
  sent.CounterSetting = -3;
  sent.TimeInterval = 999999999;
  sent.CountTimeSetting = RunLength::Time;
  sent.SecondsSetting = -3600;
  sent.MinutesSetting = 2;
  sent.HoursSetting = 3;
  sent.DummyDataFromFile = true;
  sent.DummyDataFileName = "/tmp/a file.bin";
  ASSERT_TRUE(Succeeded(WriteSenderSettings(ini_, normal, sent)));
  EXPECT_EQ(Key("IPAddr"), "127.0.0.1");
  Read();
  EXPECT_EQ(placement_.top, -20);
  EXPECT_EQ(placement_.left, 30);
  EXPECT_EQ(placement_.height, 400);
  EXPECT_EQ(placement_.width, 500);
  EXPECT_EQ(settings_.LocalPort, 65535);
  EXPECT_EQ(settings_.CounterSetting, -3);
  EXPECT_EQ(settings_.TimeInterval, 999999999);
  EXPECT_EQ(settings_.CountTimeSetting, RunLength::Time);
  EXPECT_EQ(settings_.SecondsSetting, -3600);
  EXPECT_EQ(settings_.MinutesSetting, 2);
  EXPECT_EQ(settings_.HoursSetting, 3);
  EXPECT_TRUE(settings_.DummyDataFromFile);
  EXPECT_EQ(settings_.DummyDataFileName, "/tmp/a file.bin");

  // The normal placement written above is already in the file. A minimized or maximized write
  // replaces WindowState alone, so 1, 2, 3, 4 must not appear.
  for (const shell::WindowState state : {shell::WindowState::Minimized, shell::WindowState::Maximized}) {
    ASSERT_TRUE(Succeeded(WriteSenderSettings(ini_, shell::WindowPlacement{state, 1, 2, 3, 4}, sent)));
    EXPECT_EQ(Key("WindowState"), std::to_string(static_cast<int>(state)));
    EXPECT_EQ(Key("Top"), "-20");
    EXPECT_EQ(Key("Left"), "30");
    EXPECT_EQ(Key("Height"), "400");
    EXPECT_EQ(Key("Width"), "500");
  }
}

}  // namespace
