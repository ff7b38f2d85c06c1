#include "receiver/core/receiver_settings.h"

#include <string>

#include <gtest/gtest.h>

#include "error_check.h"
#include "receiver_test_support.h"
#include "temp_dir.h"

using namespace receiver;

namespace {

using receiver_test::IniInt;

class ReceiverSettingsTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  // Built from tmp_, which must stay declared first because members are initialised in declaration
  // order.
  std::string ini_ = tmp_.file("veltrad_rp.ini");
};

TEST_F(ReceiverSettingsTest, FirstStartReadsDefaultsAndWritesAllNineKeys) {
  const ReceiverSettings s = LoadReceiverSettings(ini_);
  ASSERT_TRUE(Succeeded(SaveReceiverSettings(s, ini_)));
  const struct {
    const char* key;
    int value;
  } expected[] = {{"WindowState", 0},
                  {"Top", 10000},
                  {"Left", 10000},
                  {"Height", 240},
                  {"Width", 320},
                  {"DebugLogMode", 0},
                  {"DebugDisplayLinesMax", 100},
                  {"FormHide", 1},
                  {"ForthRun", 0}};
  for (const auto& e : expected) EXPECT_EQ(IniInt(ini_, e.key), e.value) << e.key;
}

TEST_F(ReceiverSettingsTest, SwitchesKeepTheirLowByteAndAMinimizedWindowKeepsTheSavedGeometry) {
  // 256 is 0x100, low byte 0; 257 is 0x101, low byte 1. DebugLogMode is not cut this way.
  WriteFile(ini_, "[Setup]\r\nWindowState=1\r\nTop=5\r\nLeft=6\r\nFormHide=256\r\nForthRun=257\r\nDebugLogMode=-3\r\n");
  ReceiverSettings s = LoadReceiverSettings(ini_);
  EXPECT_EQ(s.FormHide, 0);
  EXPECT_EQ(s.ForthRun, 1);
  EXPECT_EQ(s.DebugLogMode, -3);
  // Differs from the stored 5, so a save that wrote geometry here would show.
  s.Placement.top = 77;
  s.Placement.left = 78;
  ASSERT_TRUE(Succeeded(SaveReceiverSettings(s, ini_)));
  EXPECT_EQ(IniInt(ini_, "WindowState"), 1);
  EXPECT_EQ(IniInt(ini_, "Top"), 5);
  EXPECT_EQ(IniInt(ini_, "Left"), 6);
  // -99999 is IniInt's result for a missing key.
  EXPECT_EQ(IniInt(ini_, "Height"), -99999) << "geometry is written only for a normal window";
  EXPECT_EQ(IniInt(ini_, "FormHide"), 0);
  EXPECT_EQ(IniInt(ini_, "ForthRun"), 1);
}

TEST_F(ReceiverSettingsTest, StartUpRewritesForthRunAsItsLowByte) {
  const struct {
    // A null entry leaves the key out; -1 has all bits set, hence 255.
    const char* stored;
    int lowByte;
  } cases[] = {{nullptr, 0}, {"0", 0}, {"1", 1}, {"256", 0}, {"257", 1}, {"-1", 255}, {"abc", 0}};
  for (const auto& c : cases) {
    WriteFile(ini_, c.stored ? std::string("[Setup]\r\nForthRun=") + c.stored + "\r\n" : "");
    EXPECT_EQ(RewriteForthRun(ini_), c.lowByte) << (c.stored ? c.stored : "missing");
    EXPECT_EQ(IniInt(ini_, "ForthRun"), c.lowByte) << (c.stored ? c.stored : "missing");
  }
}

TEST_F(ReceiverSettingsTest, AFolderThatCannotBeWrittenIsReported) {
  EXPECT_FALSE(SaveReceiverSettings(ReceiverSettings{}, tmp_.file("missing-folder/veltrad_rp.ini")).ok());
}

}  // namespace
