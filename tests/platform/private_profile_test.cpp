/*
 * Pins down how ini settings are read and changed, down to the single byte. The tests put a file
 * into a temp folder of their own, call the profile functions, and compare the value or error
 * number, the file's bytes and often the folder's listing, where a leftover temporary file would
 * show. A read that finds nothing usable gives the caller's default, while a write reports an
 * error number. Two table-driven suites run one body over many rows: one over edits with the exact
 * file expected afterwards, one over things under the ini name that cannot be settings files.
 */
#include "platform/private_profile.h"

#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "error_check.h"
#include "fifo_release.h"
#include "file_text.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::GetPrivateProfileInt;
using platform::GetPrivateProfileString;
using platform::WritePrivateProfileString;

// The iterator gives names in no fixed order, so comparing the result with a list is only sound
// for folders of at most one entry, as in the tests here.
std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

class PrivateProfileTest : public ::testing::Test {
 protected:
  // Must stay declared before ini_, whose initializer asks it for a path; members are built in the
  // order of their declaration.
  TempDir tmp_;
  std::string ini_ = tmp_.file("veltrad.ini");
};

// Section and key names match whatever their case, and blanks around names and values are dropped.
// The file mixes plain entries with odd ones so that each rule has a line of its own.
TEST_F(PrivateProfileTest, ReadsValuesByTheProfileRules) {
  WriteFile(ini_,
            "; written by hand\r\n"
            "[Setup]\r\n"
            "ipaddr = 127.0.0.9 \r\n"
            "Plain=42\r\n"
            "Negative=-50\r\n"
            "Plus=+7\r\n"
            "Blanks=\t 12\r\n"
            "Tail=42abc\r\n"
            "Word=abc\r\n"
            "Empty=\r\n"
            "Huge=99999999999\r\n"
            "Tiny=-99999999999\r\n"
            "Quoted=\"a b\"\r\n"
            "  ;Commented=1\r\n"
            "\r\n"
            "[ other ]\r\n"
            "Plain=7\r\n");
  struct IntCase {
    const char* section;
    const char* key;
    int expected;
  };
  // The default passed below is 999, which no entry holds, so a 999 means that the default was
  // used. An integer is read from the front of the value: "42abc" gives 42, "abc" gives 0, and a
  // number too large for an int stops at INT_MAX or INT_MIN. An empty value counts as none and
  // gives the default.
  const IntCase ints[] = {
      {"Setup", "Plain", 42},     {"SETUP", "plain", 42},     {"Setup", "Negative", -50}, {"Setup", "Plus", 7},
      {"Setup", "Blanks", 12},    {"Setup", "Tail", 42},      {"Setup", "Word", 0},       {"Setup", "Empty", 999},
      {"Setup", "Huge", INT_MAX}, {"Setup", "Tiny", INT_MIN}, {"Setup", "Missing", 999},  {"Setup", "Commented", 999},
      {"Other", "Plain", 7},      {"Missing", "Plain", 999},
  };
  for (const IntCase& c : ints) {
    EXPECT_EQ(GetPrivateProfileInt(c.section, c.key, 999, ini_), c.expected) << c.section << "/" << c.key;
  }
  EXPECT_EQ(GetPrivateProfileString("Setup", "IpAddr", "127.0.0.2", ini_), "127.0.0.9");
  // The quotes belong to the value and come back with it.
  EXPECT_EQ(GetPrivateProfileString("Setup", "Quoted", "", ini_), "\"a b\"");
  // Here strings differ from integers: a key that is present but empty gives the empty string, not
  // the default.
  EXPECT_EQ(GetPrivateProfileString("Setup", "Empty", "default", ini_), "");
  EXPECT_EQ(GetPrivateProfileString("Setup", "Missing", "default", ini_), "default");
  EXPECT_EQ(GetPrivateProfileString("Nowhere", "IpAddr", "default", ini_), "default");

  // A file that does not exist is no error for a reader; both functions give the default.
  const std::string missing = tmp_.file("missing.ini");
  EXPECT_EQ(GetPrivateProfileInt("Setup", "Plain", 514, missing), 514);
  EXPECT_EQ(GetPrivateProfileString("Setup", "IpAddr", "127.0.0.2", missing), "127.0.0.2");
}

// Writing has no such limit, only reading: of 1024 bytes one is for the terminator, so 1023 of the
// 1100 characters come back. The default passes through the same limit.
TEST_F(PrivateProfileTest, StringValuesReadThroughA1024ByteBuffer) {
  const std::string value(1100, 'x');
  ASSERT_TRUE(Succeeded(WritePrivateProfileString("Setup", "DummyDataFileName", value, ini_)));
  EXPECT_NE(ReadFile(ini_).find(value), std::string::npos) << "the file keeps the whole value";
  EXPECT_EQ(GetPrivateProfileString("Setup", "DummyDataFileName", "", ini_), value.substr(0, 1023));
  EXPECT_EQ(GetPrivateProfileString("Setup", "Missing", value, ini_), value.substr(0, 1023));
  // The explicit length 5 keeps the NUL inside the default, where a plain literal would end at it.
  // The result stops at that NUL, as a C string does.
  EXPECT_EQ(GetPrivateProfileString("Setup", "Missing", std::string("ab\0cd", 5), ini_), "ab");
}

// One edit: the file before it, the arguments of the write, and the exact bytes expected
// afterwards.
struct WriteCase {
  const char* name;
  std::optional<std::string> before;  // no file when empty
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// Takes the parameter from WithParamInterface because TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class ProfileWriteTest : public PrivateProfileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ProfileWriteTest, ChangesOneEntryAndKeepsEverythingElse) {
  const WriteCase& c = GetParam();
  if (c.before) WriteFile(ini_, *c.before);
  ASSERT_TRUE(Succeeded(WritePrivateProfileString(c.section, c.key, c.value, ini_)));
  EXPECT_EQ(ReadFile(ini_), c.after);
  // The default is a text that no row writes, so a key that cannot be found again does not pass as
  // its value.
  EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "<missing>", ini_), c.value);
  EXPECT_EQ(FolderEntries(tmp_.path()), std::vector<std::string>{"veltrad.ini"}) << "temporary file left behind";
}

// IPAddr stands in both sections, so an edit that ignored the section would show. In [Setup] it is
// spelled "ipaddr = ", with blanks, to show what a replacement keeps: the spelling of the key
// stays, the blanks around "=" go.
const std::string kCrLfFile =
    "; pondrel settings\r\n[Setup]\r\nWindowState=0\r\nipaddr = 127.0.0.9\r\n; port below\r\nLocalPort=514\r\n"
    "\r\n[Other]\r\nIPAddr=1.2.3.4\r\n";
// The same lines ending in LF alone, to show that an edit follows the line ends it finds.
const std::string kLfFile =
    "; pondrel settings\n[Setup]\nWindowState=0\nipaddr = 127.0.0.9\n; port below\nLocalPort=514\n"
    "\n[Other]\nIPAddr=1.2.3.4\n";

// A new key goes right after the section's last entry, before the blank line that parts it from
// the next section. New lines take the file's own line end, and a new file gets CR LF. A last line
// without an end stays that way when a key follows it: "A=1" becomes "A=1", CR LF, "B=2" with
// nothing after it. A new section at the end does end its last line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWriteTest,
    ::testing::Values(
        WriteCase{"CrLfReplaceKeepsKeySpellingAndOtherLines", kCrLfFile, "Setup", "IPAddr", "127.0.0.1",
                  "; pondrel settings\r\n[Setup]\r\nWindowState=0\r\nipaddr=127.0.0.1\r\n; port below\r\n"
                  "LocalPort=514\r\n\r\n[Other]\r\nIPAddr=1.2.3.4\r\n"},
        WriteCase{"LfReplaceStaysLf", kLfFile, "setup", "IPADDR", "127.0.0.1",
                  "; pondrel settings\n[Setup]\nWindowState=0\nipaddr=127.0.0.1\n; port below\nLocalPort=514\n"
                  "\n[Other]\nIPAddr=1.2.3.4\n"},
        WriteCase{"MissingKeyGoesAfterLastEntryOfSection", kLfFile, "Setup", "Top", "-50",
                  "; pondrel settings\n[Setup]\nWindowState=0\nipaddr = 127.0.0.9\n; port below\nLocalPort=514\n"
                  "Top=-50\n\n[Other]\nIPAddr=1.2.3.4\n"},
        WriteCase{"MissingSectionGoesAtEnd", kCrLfFile, "New", "Key", "v", kCrLfFile + "[New]\r\nKey=v\r\n"},
        WriteCase{"NewFileIsCrLf", std::nullopt, "Setup", "ForthRun", "0", "[Setup]\r\nForthRun=0\r\n"},
        WriteCase{"EmptySectionGetsKeyAfterHeader", std::string("[Setup]\n[Other]\nA=1\n"), "Setup", "A", "2",
                  "[Setup]\nA=2\n[Other]\nA=1\n"},
        WriteCase{"LastLineWithoutLineEnd", std::string("[Setup]\r\nA=1"), "Setup", "B", "2", "[Setup]\r\nA=1\r\nB=2"},
        WriteCase{"NewSectionAfterLastLineWithoutLineEnd", std::string("[Setup]\nA=1"), "Next", "B", "2",
                  "[Setup]\nA=1\n[Next]\nB=2\n"},
        // A CR that ends the last line is its text; LF alone after it would
        // make a CR LF of it and cut it from A's value.
        WriteCase{"LastLineEndingInCrGetsCrLf", std::string("[Setup]\nA=1\r"), "Setup", "B", "2",
                  "[Setup]\nA=1\r\r\nB=2"},
        WriteCase{"NewSectionAfterLastLineEndingInCr", std::string("[Setup]\nA=1\r"), "Next", "B", "2",
                  "[Setup]\nA=1\r\r\n[Next]\nB=2\n"},
        WriteCase{"FirstOfDuplicateKeysChanges", std::string("[Setup]\nA=1\nA=2\n"), "Setup", "a", "3",
                  "[Setup]\nA=3\nA=2\n"},
        WriteCase{"InnerBlanksOfValueKept", std::string("[Setup]\nA=1\n"), "Setup", "A", "x y", "[Setup]\nA=x y\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrivateProfileTest, AddingAfterALastLineEndingInCrKeepsItsValue) {
  // A line added into the section, or a section added at the end.
  for (const char* section : {"Setup", "Next"}) {
    // Written anew for each round, since the round before has added to it.
    WriteFile(ini_, "[Setup]\nA=1\r");
    // Sets the baseline: a CR with no LF after it is read as part of the value.
    ASSERT_EQ(GetPrivateProfileString("Setup", "A", "", ini_), "1\r");
    ASSERT_TRUE(Succeeded(WritePrivateProfileString(section, "B", "2", ini_)));
    EXPECT_EQ(GetPrivateProfileString("Setup", "A", "", ini_), "1\r") << section;
  }
}

// Each row would read back as something else than what was passed in: a line break starts a new
// entry, "=" in a key moves the split between key and value, "]" ends the header early, and a
// leading ";" makes the line a comment. These must be refused with EINVAL before the file is
// touched.
TEST_F(PrivateProfileTest, RefusesTextThatWouldBreakTheFileApart) {
  WriteFile(ini_, "[Setup]\nA=1\n");
  struct Case {
    const char* section;
    const char* key;
    std::string value;
  };
  const Case cases[] = {
      {"Setup", "A", "1\r\nInjected=1"},
      {"Setup", "A", std::string("a\0b", 3)},
      {"Setup", "A=B", "1"},
      {"Se]tup", "A", "1"},
      {"Setup", "", "1"},
      {"", "A", "1"},
      {"Setup", ";A", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WritePrivateProfileString(c.section, c.key, c.value, ini_).code(), EINVAL) << c.section << "/" << c.key;
  }
  // Checked once after the whole loop: not one of the refused writes left a trace.
  EXPECT_EQ(ReadFile(ini_), "[Setup]\nA=1\n");
}

// The same changes are made twice, by single writes in one file and through a writer in another,
// and both must end with the same bytes. The second Top finds the entry that the first one added,
// so there is one Top line, with 16.
TEST_F(PrivateProfileTest, WriterGivesTheFileOfWritesOneAfterAnother) {
  const std::string start = "; kept\n[Setup]\nwindowstate=1\n[Other]\nX=1\n";
  const std::string oneByOne = tmp_.file("one-by-one.ini");
  WriteFile(oneByOne, start);
  WriteFile(ini_, start);
  for (const auto& [key, value] :
       {std::pair<const char*, const char*>{"WindowState", "0"}, {"Top", "-50"}, {"Top", "16"}}) {
    ASSERT_TRUE(Succeeded(WritePrivateProfileString("Setup", key, value, oneByOne)));
  }

  platform::ProfileWriter writer("Setup", ini_);
  writer.Put("WindowState", 0LL);
  writer.Put("Top", "-50");
  writer.Put("Folder", "a\nInjected=1");  // left out, the rest is written
  writer.Put("Top", 16LL);
  // EINVAL tells of the refused Folder value, but the other changes are in the file. An error from
  // Commit therefore does not mean that nothing was written.
  EXPECT_EQ(writer.Commit().code(), EINVAL);
  EXPECT_EQ(ReadFile(ini_), ReadFile(oneByOne));
  EXPECT_EQ(ReadFile(ini_), "; kept\n[Setup]\nwindowstate=0\nTop=16\n[Other]\nX=1\n");
}

// A removed key's lines go from every section of that name, in the order
// of the writer's changes; every other byte stays. A removal that finds
// nothing neither replaces the file nor makes a missing one.
TEST_F(PrivateProfileTest, RemovingAKeyDeletesItsLinesAndKeepsEveryOtherByte) {
  // Two sections share a name that differs only in case, with [Other] between them holding a B of
  // its own. The last line has no line end, so removing C also tries the end of the file.
  const std::string start =
      "; kept\r\n[Setup]\r\nA=1\r\n; b below\r\n b = 2 \r\n[Other]\r\nB=9\r\n[setup]\r\nB=3\r\nC=4";
  WriteFile(ini_, start);
  // Keys come in file order with their own spelling, gathered from both sections. The repeated b
  // is listed twice, and the comment line is not a key.
  EXPECT_EQ(platform::GetPrivateProfileKeys("SETUP", ini_), (std::vector<std::string>{"A", "b", "B", "C"}));
  EXPECT_EQ(platform::GetPrivateProfileKeys("Other", ini_), std::vector<std::string>{"B"});
  EXPECT_TRUE(platform::GetPrivateProfileKeys("None", ini_).empty());

  struct stat before {};
  ASSERT_EQ(stat(ini_.c_str(), &before), 0);
  platform::ProfileWriter nothing("Setup", ini_);
  nothing.Remove("Missing");
  // An empty key matches no line, so this is no error, unlike a write with an empty key.
  nothing.Remove("");
  ASSERT_TRUE(Succeeded(nothing.Commit()));
  struct stat after {};
  ASSERT_EQ(stat(ini_.c_str(), &after), 0);
  // A file put in place of the old one would have another inode number, even with equal bytes.
  EXPECT_EQ(after.st_ino, before.st_ino) << "replaced for nothing";

  // Removing B takes " b = 2 " from the first section and "B=3" from the second, but not "B=9"
  // from [Other]. Removing C takes the last line, so the new C=6 goes into the first section after
  // A=5, which is its last entry now that b is gone. D is added and removed again, "d" matching it
  // whatever the case.
  platform::ProfileWriter writer("Setup", ini_);
  writer.Remove("B");
  writer.Put("A", "5");
  writer.Remove("C");
  writer.Put("C", "6");  // after its removal: added again after the section's last entry
  writer.Put("D", "7");
  writer.Remove("d");
  ASSERT_TRUE(Succeeded(writer.Commit()));
  EXPECT_EQ(ReadFile(ini_), "; kept\r\n[Setup]\r\nA=5\r\nC=6\r\n; b below\r\n[Other]\r\nB=9\r\n[setup]\r\n");
  EXPECT_EQ(GetPrivateProfileString("Setup", "B", "<missing>", ini_), "<missing>");
  EXPECT_EQ(GetPrivateProfileString("Other", "B", "<missing>", ini_), "9");
  EXPECT_EQ(FolderEntries(tmp_.path()), std::vector<std::string>{"veltrad.ini"}) << "temporary file left behind";

  const std::string missing = tmp_.file("missing.ini");
  platform::ProfileWriter none("Setup", missing);
  none.Remove("A");
  ASSERT_TRUE(Succeeded(none.Commit()));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(platform::GetPrivateProfileKeys("Setup", missing).empty());
}

TEST_F(PrivateProfileTest, KeepsThePermissionBitsOfTheFileItReplaces) {
  WriteFile(ini_, "[Setup]\nA=1\n");
  // chmod is not narrowed by the umask, so the file surely starts with 0666. Under the umask of
  // 022 set below, a new file asked for with 0666 would come out as 0644; finding 0666 afterwards
  // shows that the old mode was carried over.
  ASSERT_EQ(chmod(ini_.c_str(), 0666), 0);
  // A usual umask that would narrow a freshly created file.
  const mode_t previousUmask = umask(022);
  const platform::Error err = WritePrivateProfileString("Setup", "A", "2", ini_);
  // Put back before the result is checked, since a failing ASSERT leaves the test at once and
  // later tests would run with the changed umask.
  umask(previousUmask);
  ASSERT_TRUE(Succeeded(err));
  struct stat st {};
  ASSERT_EQ(stat(ini_.c_str(), &st), 0);
  // The mask leaves out the file type, which st_mode holds as well.
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

// The missing folder is reported, not created.
TEST_F(PrivateProfileTest, WriteIntoMissingFolderFails) {
  const std::string ini = tmp_.file("no-such-folder/veltrad.ini");
  EXPECT_EQ(WritePrivateProfileString("Setup", "A", "1", ini).code(), ENOENT);
  EXPECT_FALSE(fs::exists(tmp_.file("no-such-folder")));
}

// Runs `write` in a child process that is not root, since root may write
// anywhere; returns the error number the write returned.
template <typename Write>
int WriteAsUnprivilegedUser(Write write) {
  // Giving up root cannot be undone in the process that does it, so a child does it and the test
  // process keeps its rights. The error number travels back as the exit status, which holds 8
  // bits; EACCES fits.
  const pid_t child = fork();
  if (child == 0) {
    // The group must go first: once the user is no longer root, setgid to another group would be
    // refused. 255 tells that the change of user failed.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(255);
    // _exit ends the child here. If it ran on, it would repeat the rest of the test and delete the
    // temp folder that the parent still uses.
    _exit(write().code());
  }
  int status = 0;
  // -1 is no error number, so a failed fork or a child ended by a signal cannot pass for the
  // expected result.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(PrivateProfileTest, WriteIntoReadOnlyFolderOrFileFailsAndChangesNothing) {
  // Everyone may enter the temp folder; "ro" may not be written, "rw" may, but holds a read-only file.
  ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
  const std::string readOnly = tmp_.file("ro");
  const std::string writable = tmp_.file("rw");
  fs::create_directory(readOnly);
  fs::create_directory(writable);
  // chmod sets the modes exactly, where the folders were created under the umask.
  ASSERT_EQ(chmod(readOnly.c_str(), 0555), 0);
  ASSERT_EQ(chmod(writable.c_str(), 0777), 0);
  const std::string lockedFile = writable + "/veltrad.ini";
  WriteFile(lockedFile, "[Setup]\nA=1\n");
  // In a writable folder a rename can replace a file whatever the file's own mode is. The EACCES
  // expected below must therefore come from respecting the read-only file itself.
  ASSERT_EQ(chmod(lockedFile.c_str(), 0444), 0);

  // The ini file does not exist here, so it is the folder that refuses the write.
  EXPECT_EQ(
      WriteAsUnprivilegedUser([&] { return WritePrivateProfileString("Setup", "A", "2", readOnly + "/veltrad.ini"); }),
      EACCES);
  EXPECT_TRUE(FolderEntries(readOnly).empty());
  EXPECT_EQ(WriteAsUnprivilegedUser([&] { return WritePrivateProfileString("Setup", "A", "2", lockedFile); }), EACCES);
  EXPECT_EQ(ReadFile(lockedFile), "[Setup]\nA=1\n");
  // The folder did allow new files, so a temporary one left by the refused write would show.
  EXPECT_EQ(FolderEntries(writable), std::vector<std::string>{"veltrad.ini"});
}

// An ini file that is no settings file: what the name holds, and the words
// the reader says about it once.
struct NoIniCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table may capture nothing; the path comes as
  // the argument.
  void (*make)(const std::string& path);
  // What a write to this name must return.
  int code;
  const char* reason;
};

void PrintTo(const NoIniCase& c, std::ostream* os) { *os << c.name; }

class NoIniFileTest : public ::testing::TestWithParam<NoIniCase> {
 protected:
  // The members are built by now, so ini_ names a path in the new folder. If an ASSERT in make
  // fails, GoogleTest skips the test body.
  void SetUp() override { GetParam().make(ini_); }

  TempDir tmp_;
  std::string ini_ = tmp_.file("veltrad.ini");
};

TEST_P(NoIniFileTest, ReadsAsMissingSaidOnceAndIsNotWritten) {
  int port = 0;
  std::string host;
  testing::internal::CaptureStderr();
  // An ordinary open of a FIFO for reading waits until someone opens it for writing, so the reads
  // must be shown to return at all.
  const bool returned = ReturnsWithoutAWriter(ini_, [&] {
    port = GetPrivateProfileInt("Setup", "Port", 514, ini_);
    host = GetPrivateProfileString("Setup", "Host", "localhost", ini_);
  });
  const std::string said = testing::internal::GetCapturedStderr();
  // Only after the capture of stderr has ended, since a failing ASSERT returns from the test.
  ASSERT_TRUE(returned);
  EXPECT_EQ(port, 514);
  EXPECT_EQ(host, "localhost");
  // Two reads were made, yet the message may stand there only once.
  EXPECT_EQ(Occurrences(said, ini_ + " " + GetParam().reason + "; its settings are not read, the defaults hold."), 1)
      << said;

  // symlink_status looks at the link itself, so the row with a link also shows that the write did
  // not put a regular file in its place.
  const fs::file_status before = fs::symlink_status(ini_);
  platform::Error written;
  ASSERT_TRUE(ReturnsWithoutAWriter(ini_, [&] { written = WritePrivateProfileString("Setup", "Port", "515", ini_); }));
  EXPECT_EQ(written.code(), GetParam().code) << written.Describe();
  EXPECT_EQ(fs::symlink_status(ini_).type(), before.type());
  EXPECT_EQ(FolderEntries(tmp_.path()), std::vector<std::string>{"veltrad.ini"});
}

// The large file holds 4 << 20 = 4194304 semicolons after 17 bytes of settings, so it is just over
// the limit. Its Port=600 is a valid entry near the start; getting 514 shows that such a file is
// not read even in part.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NoIniFileTest,
    ::testing::Values(NoIniCase{"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, ENXIO,
                                "is a FIFO, not a regular file"},
                      NoIniCase{"LinkToDevZero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
                                ENXIO, "is a device, not a regular file"},
                      NoIniCase{"Folder", [](const std::string& p) { fs::create_directory(p); }, EISDIR, "is a folder"},
                      NoIniCase{
                          "LargerThan4MiB",
                          [](const std::string& p) { WriteFile(p, "[Setup]\nPort=600\n" + std::string(4 << 20, ';')); },
                          EFBIG, "is larger than 4 MiB"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
