/*
 * Tests the lookup of a named text in a version resource, which is plain text with one
 * "path=value" entry to a line. The lookup takes two steps: the Translation entry names a string
 * table, then the text is taken from that table. If either step finds nothing, the result is an
 * empty string. The first test reads resource files from VERSION_RESOURCE_DIR, the others use
 * short ones written in place.
 */
#include "common/version_info.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string ReadResource(const std::string& program) {
  std::stringstream text;
  // If the file cannot be opened, nothing is inserted and the result is empty, which the caller
  // has to check for.
  text << std::ifstream(std::string(VERSION_RESOURCE_DIR) + "/" + program + ".version").rdbuf();
  return text.str();
}

TEST(VersionInfoTest, EachProgramsResourceGivesItsVersionAndHolder) {
  struct Case {
    const char* program;
    const char* fileVersion;
    const char* copyright;
  };
  for (const Case& c : {Case{"veltrad", "0.4.0.4", "veltrad developers"},
                        Case{"pondrel", "0.4.0.0", "veltrad developers"}, Case{"veltrad_rp", "0.4.0.1", ""}}) {
    const std::string resource = ReadResource(c.program);
    ASSERT_FALSE(resource.empty()) << c.program;
    EXPECT_EQ(GetVersionInfoFrom(resource, "FileVersion"), c.fileVersion) << c.program;
    EXPECT_EQ(GetVersionInfoFrom(resource, "ProductVersion"), c.fileVersion) << c.program;
    EXPECT_EQ(GetVersionInfoFrom(resource, "LegalCopyright"), c.copyright) << c.program;
    EXPECT_EQ(GetVersionInfoFrom(resource, "CompanyName"), "") << c.program;
  }
}

TEST(VersionInfoTest, StringTableIsTheOneTheFirstTranslationNames) {
  const std::string resource =
      "\\VarFileInfo\\Translation=0409 04b0 0411 03A4\n"
      "\\StringFileInfo\\041103A4\\FileVersion=wrong table\n"
      "\\StringFileInfo\\040904B0\\FileVersion=1.2.3.4\n";
  // The first pair, 0409 and 04b0, is joined to 040904B0 whatever the letter case. The other table
  // stands earlier in the text, so taking the first FileVersion found would fail here.
  EXPECT_EQ(GetVersionInfoFrom(resource, "FileVersion"), "1.2.3.4");
}

TEST(VersionInfoTest, BlanksAndControlCharactersAroundAValueAreTrimmed) {
  const std::string resource =
      "\\VarFileInfo\\Translation=0411 03A4\r\n"
      "\\StringFileInfo\\041103A4\\LegalCopyright= \t\x01veltrad  developers \x1f\r\n"
      "\\StringFileInfo\\041103A4\\FileVersion=0.4.0.4";
  // The two blanks inside the value stay; just its ends are trimmed.
  EXPECT_EQ(GetVersionInfoFrom(resource, "LegalCopyright"), "veltrad  developers");
  EXPECT_EQ(GetVersionInfoFrom(resource, "FileVersion"), "0.4.0.4");
}

TEST(VersionInfoTest, NoResourceTranslationOrStringGivesAnEmptyText) {
  const char* const resources[] = {
      "",
      "\\StringFileInfo\\041103A4\\FileVersion=0.4.0.4\n",
      "\\VarFileInfo\\Translation=\n\\StringFileInfo\\041103A4\\FileVersion=0.4.0.4\n",
      "\\VarFileInfo\\Translation=0411\n\\StringFileInfo\\041103A4\\FileVersion=0.4.0.4\n",
      "\\VarFileInfo\\Translation=0411 03A4\n\\StringFileInfo\\041103A4\\FileVersionX=0.4.0.4\n",
  };
  // In order: no text at all, no Translation, an empty one, half a pair, and a name that merely
  // begins with FileVersion.
  for (const char* resource : resources) EXPECT_EQ(GetVersionInfoFrom(resource, "FileVersion"), "") << resource;
  // This test program has no version resource compiled in.
  EXPECT_EQ(ReadOwnVersionResource(), "");
  EXPECT_EQ(GetVersionInfo("FileVersion"), "");
}

}  // namespace
