/*
 * Checks how stored settings are narrowed to 8 and 16 bits and how the path of the ini file is
 * built.
 */
#include "common/setting_rules.h"

#include <gtest/gtest.h>

#include "error_check.h"

namespace {

TEST(SettingRulesTest, NarrowSettingsKeepTheLowBitsOfTheStoredNumber) {
  struct Case {
    int stored;
    int lowByte;
    int low16;
  };
  // Negative numbers wrap as in two's complement: -50 gives 256 - 50 = 206 and 65536 - 50 = 65486.
  const Case cases[] = {
      {0, 0, 0},
      {255, 255, 255},
      {256, 0, 256},
      {257, 1, 257},
      {514, 2, 514},
      {65535, 255, 65535},
      {65536, 0, 0},
      {65537, 1, 1},
      {-1, 255, 65535},
      {-50, 206, 65486},
      {2147483647, 255, 65535},
      {-2147483647 - 1, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settings::LowByte(c.stored), c.lowByte) << c.stored;
    EXPECT_EQ(settings::Low16Bits(c.stored), c.low16) << c.stored;
  }
}

TEST(SettingRulesTest, IniFileLiesBesideTheExecutableWithIniAdded) {
  EXPECT_EQ(settings::IniPathFor("/opt/veltrad/veltrad"), "/opt/veltrad/veltrad.ini");
  // The dot in the folder name must not count as the start of an extension.
  EXPECT_EQ(settings::IniPathFor("/opt/v.1/pondrel"), "/opt/v.1/pondrel.ini");

  std::string path;
  ASSERT_TRUE(Succeeded(settings::ProgramIniPath(path)));
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(path.ends_with("/common_tests.ini")) << path;
}

}  // namespace
