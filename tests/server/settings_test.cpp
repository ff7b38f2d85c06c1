// The server's settings: defaults, the keys and their order in the file, the
// rule that brings a lost window back, and what is never written.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_check.h"
#include "log_fixture.h"
#include "platform/private_profile.h"
#include "server/settings/server_settings.h"

using namespace server;

namespace {

// Runs the reading and writing of the server's settings against a real ini file in a temporary
// folder. A test puts raw text there with Write, has ReadServerSettings turn it into a
// ServerSettings, and compares the fields and the notes; where the way back matters, the struct is
// written out and the bytes of the file are compared. The rules that need no file, such as
// BringOnScreen and ForwardProblem, are called directly. GoogleTest builds a new fixture for each
// test, so the file one test leaves behind is not there for the next.
class SettingsTest : public ::testing::Test {
 protected:
  // Opening the stream truncates the file, so a second call replaces the text and does not add to
  // it. The stream is a temporary that closes at the end of the statement, so a read that follows
  // sees everything. Binary mode keeps the \r\n of the literals as they are.
  void Write(const std::string& text) { std::ofstream(ini_, std::ios::binary) << text; }
  // Gives back the raw text, so comparisons with it cover the order of the keys and the line ends
  // as well as the values.
  std::string Ini() const { return ReadFile(ini_); }

  // Has to stay above ini_: members are initialized in the order of their declaration, and ini_
  // asks this folder for its path.
  TempDir tmp_;
  // A path and not yet a file: until Write or one of the writers creates it, a read finds nothing,
  // which is how the first start is played.
  std::string ini_ = tmp_.file("veltrad.ini");
};

// Reads with no ini file there, checks that the struct holds the defaults, and then writes this
// same struct to see which keys a first close leaves behind.
TEST_F(SettingsTest, FirstStartUsesDefaultsAndWritesEveryKeyButTheTrayKeys) {
  // The folder handed in is the default for LogSaveFolder; the same argument serves as the
  // fall-back in the tests of unusable folders below.
  ServerSettings s = ReadServerSettings(ini_, "/opt/veltrad");
  EXPECT_EQ(s.Placement.left, 16);
  EXPECT_EQ(s.Placement.top, 16);
  EXPECT_EQ(s.Placement.width, 320);
  EXPECT_EQ(s.Placement.height, 240);
  EXPECT_EQ(s.PortNumber, 514);
  EXPECT_EQ(s.LogSaveFolder, "/opt/veltrad");
  EXPECT_EQ(s.StayInTray, 0);
  EXPECT_EQ(s.StayInTrayAtRun, 0);

  // With true, Top, Left, Height and Width are written too. The test of the maximized close passes
  // false and finds the four stored values unchanged.
  ASSERT_TRUE(Succeeded(WritePrivateProfile(s, true, ini_)));
  // The whole text is compared, so a key that is added, dropped or moved shows up here. Besides
  // the tray keys, those that wait until they are set, such as ViewColumns, StatisticsOpen,
  // ForwardDiskMB and LogFlushSeconds, are absent too.
  EXPECT_EQ(Ini(),
            "[Setup]\r\nWindowState=0\r\nTop=16\r\nLeft=16\r\nHeight=240\r\nWidth=320\r\n"
            "DebugLogMode=0\r\nDebugLogDispThread=0\r\nDebugLogMsgRecv=0\r\nDebugLogWriteFile=0\r\n"
            "DebugLogInit=0\r\nDebugLogFinish=0\r\nDebugLogCloseQuery=0\r\nDebugLog1minTimer=0\r\n"
            "LogDisplayLinesMax=100\r\nDebugDisplayLinesMax=100\r\nPortNumber=514\r\n"
            "LogSaveFolder=/opt/veltrad\r\n"
            "TcpReceive=0\r\nTcpPortNumber=514\r\nTlsReceive=0\r\nTlsPortNumber=6514\r\nTlsCertFile=\r\n"
            "TlsKeyFile=\r\nTlsCaFile=\r\nStreamMaxConnections=256\r\nStreamMaxPerAddress=32\r\n"
            "StreamIdleSeconds=300\r\n"
            "Forward=0\r\nForwardHost=\r\nForwardPort=514\r\nForwardTransport=1\r\nForwardCaFile=\r\n"
            "ForwardCertFile=\r\nForwardKeyFile=\r\nForwardAddHeader=0\r\nForwardQueueMB=64\r\n"
            "LogGroupRead=0\r\n");
}

// Shows that the reader keeps odd numbers as they were stored and leaves the narrowing to the
// helpers: LinesLimit for the line count, PortForDialog for the port.
TEST_F(SettingsTest, StoredValuesAreReadAndTheTrayModeStartsAsStayInTrayAtRun) {
  // The section and the first key are in lower case on purpose: names are matched without regard
  // to case. If they were not, WindowState would come back as 0 and not as 2.
  Write(
      "[setup]\r\nwindowstate=258\r\nTop=-50\r\nDebugLogMode=2\r\nLogDisplayLinesMax=-3\r\n"
      "PortNumber=70000\r\nLogSaveFolder=/var/log/veltrad\r\nStayInTray=1\r\nStayInTrayAtRun=0\r\n");
  const ServerSettings s = ReadServerSettings(ini_, "/opt/veltrad");
  // 258 is 0x102; without the upper byte, 258 - 256 = 2 remains.
  EXPECT_EQ(static_cast<int>(s.Placement.state), 2);  // the low byte only
  // A negative position is a valid one and is not pulled back at reading; bringing a window back
  // is the work of BringOnScreen.
  EXPECT_EQ(s.Placement.top, -50);
  EXPECT_EQ(s.DebugLogMode, 2);
  // The negative count stays in the struct, so writing it back would not change the user's file;
  // LinesLimit turns it into 0 at the point of use.
  EXPECT_EQ(s.LogDisplayLinesMax, -3);
  EXPECT_EQ(LinesLimit(s.LogDisplayLinesMax), 0);
  // 70000 - 65536 = 4464, so the low 16 bits are not 0 and the value is kept. The dialog's helper
  // does not wrap in this way: it holds the number to its upper limit, 65535.
  EXPECT_EQ(s.PortNumber, 70000);
  EXPECT_EQ(PortForDialog(s.PortNumber), 65535);
  EXPECT_EQ(s.LogSaveFolder, "/var/log/veltrad");
  // The file holds StayInTray=1 and StayInTrayAtRun=0, so a 1 here would mean that the wrong key
  // had been taken.
  EXPECT_EQ(s.StayInTray, 0);  // the stored StayInTray is never read
}

// A position before and after the call. The size is the same for all cases, so the position alone
// decides the outcome.
struct ScreenCase {
  int left, top;
  int expectedLeft, expectedTop;
};

class BringOnScreenTest : public ::testing::TestWithParam<ScreenCase> {};

// The rule has two comparisons: a left edge at or beyond the screen's width, or a top edge at or
// beyond its height, sends the window to 16, 16. Its size takes no part in the decision and is not
// changed.
TEST_P(BringOnScreenTest, ComparesWithTheVirtualScreensWidthAndHeight) {
  ServerSettings s;
  s.Placement.left = GetParam().left;
  s.Placement.top = GetParam().top;
  s.Placement.width = 500;
  s.Placement.height = 400;
  // The second argument is the width and height of the whole virtual screen, so the valid columns
  // here are 0 to 1279 and the valid rows 0 to 1023.
  shell::BringOnScreen(s.Placement, {1280, 1024});
  EXPECT_EQ(s.Placement.left, GetParam().expectedLeft);
  EXPECT_EQ(s.Placement.top, GetParam().expectedTop);
  EXPECT_EQ(s.Placement.width, 500);
  EXPECT_EQ(s.Placement.height, 400);
}

// The cases sit on both sides of the limits: 1280 and 1024 are the first values that count as
// lost, while 1279, 1023 stays although one pixel is all that still shows. One lost coordinate
// resets both, as in 100, 1024, where the good left edge becomes 16 as well. Negative positions
// stay: at -300 a window 500 wide still shows 200 columns.
INSTANTIATE_TEST_SUITE_P(Placements, BringOnScreenTest,
                         ::testing::Values(ScreenCase{5000, 100, 16, 16}, ScreenCase{100, 1024, 16, 16},
                                           ScreenCase{1280, 0, 16, 16}, ScreenCase{1279, 1023, 1279, 1023},
                                           ScreenCase{-300, -50, -300, -50}));

// An empty, relative or cut log folder and a port that reads as 0 (in its
// low 16 bits) would do harm quietly: they fall back to the defaults, with a
// note. A port beyond 1..65535 is kept with a note, a memo larger than the cap
// is held to it. Every other value keeps the reading rules.
struct CheckedCase {
  // Becomes part of the test's name through the lambda at the end of the instantiation, so it must
  // be unique and made of letters, digits or underscores; GoogleTest accepts nothing else there.
  const char* name;
  // Goes into the file right after the section line, so each key in it brings its own \r\n. It is
  // a bare pointer: text built at run time has to live in a string that outlasts the cases.
  const char* keys;
  int port;
  const char* folder;
  // Expected notes in the order the reader gives them. The path of the ini file differs from run
  // to run, so it is left out here, which is why two spaces follow the word "in"; the test puts
  // the path between them.
  std::vector<std::string> notes;
  // The default of LogDisplayLinesMax, so the cases that are not about the line count can leave it
  // out.
  int lines = 100;
};

// Folders as long as the reader's buffer holds, and one character longer.
const std::string kFolderThatFits = "/" + std::string(1022, 'f');
// The slash and 1022 letters make 1023 characters, the longest folder that is still taken. The
// string stands at namespace scope because a case keeps its c_str().
const std::string kFolderThatFitsKey = "LogSaveFolder=" + kFolderThatFits + "\r\n";
// The slash and 1023 letters make 1024 characters, one too many. A folder cut at the limit would
// name a different place, so the default is used in its stead.
const std::string kFolderCutKey = "LogSaveFolder=/" + std::string(1023, 'f') + "\r\n";

// Takes the parameter from WithParamInterface and not from TestWithParam, because SettingsTest
// already derives from testing::Test and a second copy of that base would make the class
// ambiguous.
class CheckedSettingsTest : public SettingsTest, public ::testing::WithParamInterface<CheckedCase> {};

// Writes the keys of the case, reads them with a list for the notes, and checks the three values
// this table is about along with the complete list of notes.
TEST_P(CheckedSettingsTest, FallsBackWithANoteOnlyWhereTheValueWouldDoHarm) {
  Write(std::string("[Setup]\r\n") + GetParam().keys);
  std::vector<std::string> notes;
  const ServerSettings s = ReadServerSettings(ini_, "/opt/veltrad", &notes);
  EXPECT_EQ(s.PortNumber, GetParam().port);
  EXPECT_EQ(s.LogSaveFolder, GetParam().folder);
  EXPECT_EQ(s.LogDisplayLinesMax, GetParam().lines);
  std::vector<std::string> expected;
  for (const std::string& note : GetParam().notes) {
    // Finds the place for the path. In "PortNumber=0 in  is no port" the match begins at 12, so
    // the first 16 characters are kept, the path follows, and the rest begins with the second
    // space. A note without " in " would break this, and so would a stored value that contains it.
    const std::size_t in = note.find(" in ");
    expected.push_back(note.substr(0, in + 4) + ini_ + note.substr(in + 4));
  }
  // Whole lists are compared, so one note too many, one missing or two in the other order all
  // fail. For the good values this proves that the reader stays silent.
  EXPECT_EQ(notes, expected);
}

// For the port the low 16 bits decide. 65536 is 0x10000 and leaves 0, so 514 is used; 87656 -
// 65536 = 22120 is a usable port, so the stored number stays in the struct and the note names the
// effective one. Text reads as 0 and takes the same way as PortZero. In the last case two keys
// fail at once, and the port's note comes before the folder's.
INSTANTIATE_TEST_SUITE_P(
    Values, CheckedSettingsTest,
    ::testing::Values(
        CheckedCase{"Fine", "PortNumber=6514\r\nLogSaveFolder=/var/log/veltrad\r\n", 6514, "/var/log/veltrad", {}},
        CheckedCase{"EmptyFolder",
                    "LogSaveFolder=\r\n",
                    514,
                    "/opt/veltrad",
                    {"LogSaveFolder= in  is not a full folder path; /opt/veltrad is used."}},
        CheckedCase{"RelativeFolder",
                    "LogSaveFolder=logs/today\r\n",
                    514,
                    "/opt/veltrad",
                    {"LogSaveFolder=logs/today in  is not a full folder path; /opt/veltrad is used."}},
        CheckedCase{"PortZero", "PortNumber=0\r\n", 514, "/opt/veltrad", {"PortNumber=0 in  is no port; 514 is used."}},
        CheckedCase{
            "PortText", "PortNumber=abc\r\n", 514, "/opt/veltrad", {"PortNumber=abc in  is no port; 514 is used."}},
        CheckedCase{"Port65536",
                    "PortNumber=65536\r\n",
                    514,
                    "/opt/veltrad",
                    {"PortNumber=65536 in  is no port; 514 is used."}},
        // The low 16 bits of -1 are port 65535, as the ring has always taken them.
        CheckedCase{"PortNegative",
                    "PortNumber=-1\r\n",
                    -1,
                    "/opt/veltrad",
                    {"PortNumber=-1 in  is not in 1..65535; its low 16 bits, 65535, are used."}},
        CheckedCase{"PortBeyond65535",
                    "PortNumber=87656\r\n",
                    87656,
                    "/opt/veltrad",
                    {"PortNumber=87656 in  is not in 1..65535; its low 16 bits, 22120, are used."}},
        CheckedCase{"FolderThatFits", kFolderThatFitsKey.c_str(), 514, kFolderThatFits.c_str(), {}},
        CheckedCase{"FolderCut",
                    kFolderCutKey.c_str(),
                    514,
                    "/opt/veltrad",
                    {"LogSaveFolder in  is longer than 1023 characters; /opt/veltrad is used."}},
        CheckedCase{"LinesAtTheCap", "LogDisplayLinesMax=200000\r\n", 514, "/opt/veltrad", {}, 200'000},
        CheckedCase{"LinesBeyondTheCap",
                    "LogDisplayLinesMax=2147483647\r\n",
                    514,
                    "/opt/veltrad",
                    {"LogDisplayLinesMax=2147483647 in  is more than 200000; 200000 is used."},
                    200'000},
        CheckedCase{"Both",
                    "PortNumber=x1\r\nLogSaveFolder=\r\n",
                    514,
                    "/opt/veltrad",
                    {"PortNumber=x1 in  is no port; 514 is used.",
                     "LogSaveFolder= in  is not a full folder path; /opt/veltrad is used."}}),
    [](const ::testing::TestParamInfo<CheckedCase>& info) { return std::string(info.param.name); });

// A maximized window reports the position and size of the maximized state. Writing those would
// lose the place it should return to, so the state is stored and the four values in the file are
// left alone.
TEST_F(SettingsTest, ClosingMaximizedKeepsTheStoredPlacement) {
  Write("[Setup]\r\nWindowState=0\r\nTop=100\r\nLeft=200\r\nHeight=300\r\nWidth=400\r\n");
  ServerSettings s = ReadServerSettings(ini_, "/opt/veltrad");
  // Changed after the read, as a running window would do it; the file still says WindowState=0 at
  // this point.
  s.Placement.state = static_cast<shell::WindowState>(2);
  s.Placement.top = 1;  // whatever the window did while maximized
  // False leaves Top, Left, Height and Width out of the write, so the 1 set above must not reach
  // the file.
  ASSERT_TRUE(Succeeded(WritePrivateProfile(s, false, ini_)));
  // Reads the file again because s still holds the altered top; a fresh struct shows what the next
  // start will get.
  const ServerSettings again = ReadServerSettings(ini_, "/opt/veltrad");
  EXPECT_EQ(static_cast<int>(again.Placement.state), 2);
  EXPECT_EQ(again.Placement.top, 100);
  EXPECT_EQ(again.Placement.left, 200);
  EXPECT_EQ(again.Placement.height, 300);
  EXPECT_EQ(again.Placement.width, 400);
}

// The Setup dialog's writer leaves the window, debug and view keys to WritePrivateProfile. In
// return it does write both tray keys, which the other writer leaves out.
TEST_F(SettingsTest, SetupKeysAreThoseOfTheDialogOnly) {
  ServerSettings s;
  s.StayInTray = 1;
  s.StayInTrayAtRun = 1;
  s.PortNumber = 6514;
  s.LogSaveFolder = "/srv/logs";
  s.TlsReceive = 1;
  s.TlsCertFile = "/etc/veltrad/cert.pem";
  s.TlsKeyFile = "/etc/veltrad/key.pem";
  s.StreamMaxConnections = 7;  // the limits are the ini file's alone
  // No file exists before this call, so the text compared below is exactly what this one function
  // writes.
  ASSERT_TRUE(Succeeded(WriteSetupKeys(s, ini_)));
  // Keys of the dialog appear even when they hold their default or are empty, such as TlsCaFile.
  // StreamMaxConnections=7 was set above and must not show up.
  EXPECT_EQ(Ini(),
            "[Setup]\r\nStayInTray=1\r\nStayInTrayAtRun=1\r\nPortNumber=6514\r\nLogSaveFolder=/srv/logs\r\n"
            "TcpReceive=0\r\nTcpPortNumber=514\r\nTlsReceive=1\r\nTlsPortNumber=6514\r\n"
            "TlsCertFile=/etc/veltrad/cert.pem\r\nTlsKeyFile=/etc/veltrad/key.pem\r\nTlsCaFile=\r\n"
            "Forward=0\r\nForwardHost=\r\nForwardPort=514\r\nForwardTransport=1\r\nForwardCaFile=\r\n"
            "ForwardCertFile=\r\nForwardKeyFile=\r\nForwardAddHeader=0\r\nForwardQueueMB=64\r\n");
}

// Uses values at the edges of the allowed ranges, 65535 connections, 1 for each address and 86400
// seconds, to show that the limits themselves are accepted without a note.
TEST_F(SettingsTest, StreamSettingsAreReadAndWrittenBack) {
  Write(
      "[Setup]\r\nTcpReceive=1\r\nTcpPortNumber=1514\r\nTlsReceive=1\r\nTlsPortNumber=16514\r\n"
      "TlsCertFile=/etc/v/c.pem\r\nTlsKeyFile=/etc/v/k.pem\r\nTlsCaFile=/etc/v/ca.pem\r\n"
      "StreamMaxConnections=65535\r\nStreamMaxPerAddress=1\r\nStreamIdleSeconds=86400\r\n");
  // Taken before the write further down replaces the file; it is the text that has to come back.
  const std::string stored = Ini();
  std::vector<std::string> notes;
  const ServerSettings s = ReadServerSettings(ini_, "/opt/veltrad", &notes);
  // The streamed text is evaluated only when the check fails, and then the list has an entry, so
  // front() is not called on an empty vector.
  EXPECT_TRUE(notes.empty()) << notes.front();
  EXPECT_EQ(s.TcpReceive, 1);
  EXPECT_EQ(s.TcpPortNumber, 1514);
  EXPECT_EQ(s.TlsReceive, 1);
  EXPECT_EQ(s.TlsPortNumber, 16514);
  EXPECT_EQ(s.TlsCertFile, "/etc/v/c.pem");
  EXPECT_EQ(s.TlsKeyFile, "/etc/v/k.pem");
  EXPECT_EQ(s.TlsCaFile, "/etc/v/ca.pem");
  EXPECT_EQ(s.StreamMaxConnections, 65535);
  EXPECT_EQ(s.StreamMaxPerAddress, 1);
  EXPECT_EQ(s.StreamIdleSeconds, 86400);
  ASSERT_TRUE(Succeeded(WritePrivateProfile(s, true, ini_)));
  // The section line is cut off because other keys may stand between it and the stream keys after
  // the write. What remains has to appear as one unbroken block, in the same order.
  EXPECT_NE(Ini().find(stored.substr(std::string("[Setup]\r\n").size())), std::string::npos) << Ini();
}

// Each stream value that cannot be used falls back to its default with a note
// naming the key, its stored text and the ini file.
TEST_F(SettingsTest, StreamValuesThatCannotBeUsedFallBackWithANote) {
  // One unusable value to a row, with the note and the fall-back it must lead to.
  struct Case {
    const char* keys;
    const char* note;  // "{ini}" stands for the file's path
    // A pointer to a member selects the field this row is about, so one loop can check settings
    // that have different names; it works for fields of type int only.
    int ServerSettings::*field;
    int expected;
  };
  // The numbers lie just outside their ranges: 0 and 65536 for ports, 86401 for the idle time.
  // "on" matters more than it seems: text reads as 0, which a plain 0 or 1 check would let pass,
  // yet a note is expected.
  const Case cases[] = {
      {"TcpReceive=2", "TcpReceive=2 in {ini} is not 0 or 1; 0 is used.", &ServerSettings::TcpReceive, 0},
      {"TcpReceive=on", "TcpReceive=on in {ini} is not 0 or 1; 0 is used.", &ServerSettings::TcpReceive, 0},
      {"TcpPortNumber=0", "TcpPortNumber=0 in {ini} is not in 1..65535; 514 is used.", &ServerSettings::TcpPortNumber,
       514},
      {"TlsPortNumber=65536", "TlsPortNumber=65536 in {ini} is not in 1..65535; 6514 is used.",
       &ServerSettings::TlsPortNumber, 6514},
      {"TlsPortNumber=abc", "TlsPortNumber=abc in {ini} is not in 1..65535; 6514 is used.",
       &ServerSettings::TlsPortNumber, 6514},
      {"StreamMaxConnections=0", "StreamMaxConnections=0 in {ini} is not in 1..65535; 256 is used.",
       &ServerSettings::StreamMaxConnections, 256},
      {"StreamMaxPerAddress=-4", "StreamMaxPerAddress=-4 in {ini} is not in 1..65535; 32 is used.",
       &ServerSettings::StreamMaxPerAddress, 32},
      {"StreamIdleSeconds=86401", "StreamIdleSeconds=86401 in {ini} is not in 1..86400; 300 is used.",
       &ServerSettings::StreamIdleSeconds, 300},
      // Nothing to listen with: TLS stays off.
      {"TlsReceive=1\r\nTlsCertFile=/etc/v/c.pem",
       "TlsReceive=1 in {ini} needs TlsCertFile and TlsKeyFile; "
       "receiving over TLS stays off.",
       &ServerSettings::TlsReceive, 0},
  };
  for (const Case& c : cases) {
    // The line end is added here, so a row ends without one. Each round replaces the whole file,
    // and no key of an earlier row is left over.
    Write(std::string("[Setup]\r\n") + c.keys + "\r\n");
    std::vector<std::string> notes;
    const ServerSettings s = ReadServerSettings(ini_, "/opt/veltrad", &notes);
    std::string note = c.note;
    // The placeholder is 5 characters long. A row without it would make find return npos and
    // replace throw, so every note in this table needs one.
    note.replace(note.find("{ini}"), 5, ini_);
    // Compared with a list of exactly one note: the keys missing from the file take their defaults
    // silently.
    EXPECT_EQ(notes, std::vector<std::string>{note}) << c.keys;
    EXPECT_EQ(s.*c.field, c.expected) << c.keys;
  }

  // A relative file name would depend on the folder the receiver starts in;
  // without it TLS has no key, and stays off too.
  Write("[Setup]\r\nTlsReceive=1\r\nTlsCertFile=/etc/v/c.pem\r\nTlsKeyFile=key.pem\r\n");
  std::vector<std::string> notes;
  const ServerSettings s = ReadServerSettings(ini_, "/opt/veltrad", &notes);
  // The relative name is dropped and not completed with some folder, so what comes after sees an
  // empty key file.
  EXPECT_EQ(s.TlsKeyFile, "");
  EXPECT_EQ(s.TlsReceive, 0);
  // One note is for the file name and one for TLS, which now lacks its key. The assertion stops
  // the test before notes[0] is read from a list that may be empty.
  ASSERT_EQ(notes.size(), 2u);
  // The file's note comes first because the check for a complete pair works on the names that are
  // left after the relative ones were dropped.
  EXPECT_EQ(notes[0], "TlsKeyFile=key.pem in " + ini_ + " is not a full file path; none is used.");
}

// The round trip for forwarding, again at a limit: 4096 is the largest queue the reader accepts.
TEST_F(SettingsTest, ForwardSettingsAreReadAndWrittenBack) {
  Write(
      "[Setup]\r\nForward=1\r\nForwardHost=collector.example\r\nForwardPort=6514\r\nForwardTransport=2\r\n"
      "ForwardCaFile=/etc/v/ca.pem\r\nForwardCertFile=/etc/v/c.pem\r\nForwardKeyFile=/etc/v/k.pem\r\n"
      "ForwardAddHeader=1\r\nForwardQueueMB=4096\r\n");
  const std::string stored = Ini();
  std::vector<std::string> notes;
  const ServerSettings s = ReadServerSettings(ini_, "/opt/veltrad", &notes);
  EXPECT_TRUE(notes.empty()) << notes.front();
  EXPECT_EQ(s.Forward, 1);
  EXPECT_EQ(s.ForwardHost, "collector.example");
  EXPECT_EQ(s.ForwardPort, 6514);
  // The number in the file is the constant itself, 2 for TLS, so changing the constants would give
  // stored files another meaning.
  EXPECT_EQ(s.ForwardTransport, kForwardTls);
  EXPECT_EQ(s.ForwardCaFile, "/etc/v/ca.pem");
  EXPECT_EQ(s.ForwardCertFile, "/etc/v/c.pem");
  EXPECT_EQ(s.ForwardKeyFile, "/etc/v/k.pem");
  EXPECT_EQ(s.ForwardAddHeader, 1);
  EXPECT_EQ(s.ForwardQueueMB, 4096);
  // Needs a usable host as well as the flag; the table of the next test shows the cases where one
  // of the two is missing.
  EXPECT_TRUE(ForwardingOn(s));
  ASSERT_TRUE(Succeeded(WritePrivateProfile(s, true, ini_)));
  // As with the stream keys, the stored block must come back unbroken and without its section
  // line, whatever stands before it.
  EXPECT_NE(Ini().find(stored.substr(std::string("[Setup]\r\n").size())), std::string::npos) << Ini();
}

// As the stream values: each forwarding value that cannot be used falls back
// with a note; a host is taken without the spaces around it.
TEST_F(SettingsTest, ForwardValuesThatCannotBeUsedFallBackWithANote) {
  struct Case {
    const char* keys;
    // A nullptr also says that forwarding must be on after the read, since the loop ties
    // ForwardingOn to it.
    const char* note;  // "{ini}" stands for the file's path; nullptr: none
    int ServerSettings::*field;
    int expected;
  };
  // The host is trimmed before it is judged: two spaces and a tab leave nothing and count as no
  // host, while " ::1 " becomes a good address. A space or tab inside the name is refused, and the
  // note quotes the host as it was stored. A bad Forward falls back to 0 even when a host is
  // given.
  const Case cases[] = {
      {"Forward=2\r\nForwardHost=h", "Forward=2 in {ini} is not 0 or 1; 0 is used.", &ServerSettings::Forward, 0},
      {"ForwardPort=0", "ForwardPort=0 in {ini} is not in 1..65535; 514 is used.", &ServerSettings::ForwardPort, 514},
      {"ForwardTransport=3", "ForwardTransport=3 in {ini} is not in 0..2; 1 is used.",
       &ServerSettings::ForwardTransport, kForwardTcp},
      // Text reads as 0, which would be UDP.
      {"ForwardTransport=tls", "ForwardTransport=tls in {ini} is not in 0..2; 1 is used.",
       &ServerSettings::ForwardTransport, kForwardTcp},
      {"ForwardAddHeader=-1", "ForwardAddHeader=-1 in {ini} is not 0 or 1; 0 is used.",
       &ServerSettings::ForwardAddHeader, 0},
      {"ForwardQueueMB=0", "ForwardQueueMB=0 in {ini} is not in 1..4096; 64 is used.", &ServerSettings::ForwardQueueMB,
       64},
      {"ForwardQueueMB=4097", "ForwardQueueMB=4097 in {ini} is not in 1..4096; 64 is used.",
       &ServerSettings::ForwardQueueMB, 64},
      // Nowhere to forward to: forwarding stays off.
      {"Forward=1", "Forward=1 in {ini} needs ForwardHost; forwarding stays off.", &ServerSettings::Forward, 0},
      {"Forward=1\r\nForwardHost=  \t", "Forward=1 in {ini} needs ForwardHost; forwarding stays off.",
       &ServerSettings::Forward, 0},
      {"Forward=1\r\nForwardHost= ::1 ", nullptr, &ServerSettings::Forward, 1},
      // No host at all: forwarding stays off too.
      {"Forward=1\r\nForwardHost=a b", "ForwardHost=a b in {ini} is no host name or address; forwarding stays off.",
       &ServerSettings::Forward, 0},
      {"Forward=1\r\nForwardHost=a\tb", "ForwardHost=a\tb in {ini} is no host name or address; forwarding stays off.",
       &ServerSettings::Forward, 0},
  };
  for (const Case& c : cases) {
    Write(std::string("[Setup]\r\n") + c.keys + "\r\n");
    std::vector<std::string> notes;
    const ServerSettings s = ReadServerSettings(ini_, "/opt/veltrad", &notes);
    // Stays empty for the row without a note, so the same comparison also proves that nothing was
    // reported there.
    std::vector<std::string> expected;
    if (c.note != nullptr) {
      std::string note = c.note;
      note.replace(note.find("{ini}"), 5, ini_);
      expected.push_back(note);
    }
    EXPECT_EQ(notes, expected) << c.keys;
    EXPECT_EQ(s.*c.field, c.expected) << c.keys;
    // Where a note is expected, forwarding must be off, either because the row never asked for it
    // or because what it asked for cannot be used.
    EXPECT_EQ(ForwardingOn(s), c.note == nullptr) << c.keys;
  }
  // Checks what the table cannot, since it compares int fields only: the trimmed host itself and a
  // text field that was emptied.
  Write("[Setup]\r\nForward=1\r\nForwardHost= ::1 \r\nForwardCertFile=c.pem\r\n");
  std::vector<std::string> notes;
  const ServerSettings s = ReadServerSettings(ini_, "/opt/veltrad", &notes);
  EXPECT_EQ(s.ForwardHost, "::1");
  EXPECT_EQ(s.ForwardCertFile, "");
  // The lone note is about the certificate, so neither the spaces around the host nor the missing
  // pair is reported here.
  EXPECT_EQ(notes,
            std::vector<std::string>{"ForwardCertFile=c.pem in " + ini_ + " is not a full file path; none is used."});
}

// The view's mode and header are written only once the view was switched:
// a file of a user who never did stays as it was, and one that holds them
// gets them back, also when they return to their defaults.
TEST_F(SettingsTest, TheViewsKeysAreWrittenOnlyOnceSetAndThenKeptUpToDate) {
  // No file exists yet, so the view starts with its defaults and neither key is known to the file.
  ServerSettings s = ReadServerSettings(ini_, "/opt/veltrad");
  EXPECT_EQ(s.ViewColumns, 0);
  EXPECT_EQ(s.ViewColumnsState, "");
  ASSERT_TRUE(Succeeded(WritePrivateProfile(s, true, ini_)));
  EXPECT_EQ(Ini().find("ViewColumns"), std::string::npos) << Ini();

  s.ViewColumns = 1;
  s.ViewColumnsState = "AAAA/wAAAAA=";
  ASSERT_TRUE(Succeeded(WritePrivateProfile(s, true, ini_)));
  // The match starts at LogGroupRead, the last of the regular keys, so it also fixes the place of
  // the two view keys: right after it, the mode before the header.
  EXPECT_NE(Ini().find("LogGroupRead=0\r\nViewColumns=1\r\nViewColumnsState=AAAA/wAAAAA=\r\n"), std::string::npos)
      << Ini();
  // Assigned to the same variable, so the write further down starts from what the file gave and
  // not from what the test had set.
  s = ReadServerSettings(ini_, "/opt/veltrad");
  EXPECT_EQ(s.ViewColumns, 1);
  // The stored text itself ends in "=", so the reader may split the line at the first "=" only and
  // has to keep the later one.
  EXPECT_EQ(s.ViewColumnsState, "AAAA/wAAAAA=");

  // Back to the defaults. If the writer now skipped the keys, the old ViewColumns=1 would stay in
  // the file and the next start would bring the columns back.
  s.ViewColumns = 0;
  s.ViewColumnsState.clear();
  ASSERT_TRUE(Succeeded(WritePrivateProfile(s, true, ini_)));
  EXPECT_NE(Ini().find("ViewColumns=0\r\nViewColumnsState=\r\n"), std::string::npos) << Ini();

  Write("[Setup]\r\nViewColumns=2\r\n");
  std::vector<std::string> notes;
  // The field is read straight from the returned temporary, while the notes go to the local list
  // and can be compared afterwards.
  EXPECT_EQ(ReadServerSettings(ini_, "/opt/veltrad", &notes).ViewColumns, 0);
  EXPECT_EQ(notes, std::vector<std::string>{"ViewColumns=2 in " + ini_ + " is not 0 or 1; 0 is used."});
}

// ForwardProblem gives back an empty text when the settings can be used, and otherwise one
// sentence for the user. It judges a struct alone, so the dialog can ask before anything is
// stored.
TEST(ForwardProblemTest, RefusesWhatTheReceiverCouldNotForwardWith) {
  struct Case {
    int on, transport;
    // The order is host, CA, certificate, key. The table for receiving over TLS below has the CA
    // after the key, so rows cannot be moved from one to the other as they are.
    const char *host, *ca, *cert, *key, *problem;
  };
  // A full path is demanded before the pair is looked at, and whether or not forwarding is on. The
  // missing host and the lone certificate or key count only once forwarding is on, the latter only
  // over TLS.
  for (const Case& c : {
           Case{0, kForwardTcp, "", "", "", "", ""},
           Case{1, kForwardTcp, "collector", "", "", "", ""},
           Case{1, kForwardTls, "10.0.0.1", "/ca.pem", "/c.pem", "/k.pem", ""},
           Case{1, kForwardTls, "::1", "", "", "", ""},
           Case{1, kForwardUdp, "", "", "", "", "Forwarding needs the collector's host name or address."},
           Case{1, kForwardTcp, "my host", "", "", "", "The collector's host \"my host\" is no host name or address."},
           Case{1, kForwardTls, "h", "", "/c.pem", "",
                "A client certificate for forwarding over TLS needs both the certificate file and the key file."},
           Case{1, kForwardTls, "h", "", "", "/k.pem",
                "A client certificate for forwarding over TLS needs both the certificate file and the key file."},
           // Not used unless over TLS: a lone certificate does no harm there.
           Case{1, kForwardTcp, "h", "", "/c.pem", "", ""},
           // A relative file is refused even while forwarding is off, as the TLS files are.
           Case{0, kForwardTls, "", "ca.pem", "", "", "The forwarding CA file ca.pem is not a full path."},
           Case{1, kForwardTls, "h", "", "/c.pem", "k.pem", "The forwarding client key file k.pem is not a full path."},
       }) {
    // A new struct for each row keeps a file name of one row from reaching the next.
    ServerSettings s;
    s.Forward = c.on;
    s.ForwardTransport = c.transport;
    s.ForwardHost = c.host;
    s.ForwardCaFile = c.ca;
    s.ForwardCertFile = c.cert;
    s.ForwardKeyFile = c.key;
    EXPECT_EQ(ForwardProblem(s), c.problem) << c.host << " " << c.ca << " " << c.cert << " " << c.key;
  }
}

// The counterpart for receiving. A relative name is refused even with TLS off, as in the second
// row, but a missing certificate or key is a problem only with TLS on; the CA file may be empty in
// either case.
TEST(TlsFilesProblemTest, NamesTheFirstFileThatCannotBeUsed) {
  struct Case {
    int on;
    // Rows are filled by position, and all of these are plain strings, so the compiler would not
    // notice two that were swapped.
    const char *cert, *key, *ca, *problem;
  };
  for (const Case& c : {Case{0, "", "", "", ""}, Case{1, "/c.pem", "/k.pem", "", ""},
                        Case{0, "c.pem", "", "", "The TLS certificate file c.pem is not a full path."},
                        Case{1, "/c.pem", "/k.pem", "./ca.pem", "The TLS CA file ./ca.pem is not a full path."},
                        Case{1, "/c.pem", "", "", "Receiving over TLS needs the certificate file and the key file."}}) {
    ServerSettings s;
    s.TlsReceive = c.on;
    s.TlsCertFile = c.cert;
    s.TlsKeyFile = c.key;
    s.TlsCaFile = c.ca;
    EXPECT_EQ(TlsFilesProblem(s), c.problem) << c.cert << " " << c.key << " " << c.ca;
  }
}

// Whether the statistics window was open: a flag, written back at the close
// once the file holds it or it was opened, and not added to a file that
// never had it while it stays closed.
TEST_F(SettingsTest, StatisticsOpenIsAFlagWrittenBackAtTheClose) {
  struct Case {
    const char* stored;
    int expected;
    // Whether a note is expected. Its text is built from the stored line, so the rows need not
    // repeat it.
    bool noted;
  };
  // "yes" would read as 0, the same value that it falls back to; only the note tells it apart from
  // a stored 0.
  for (const Case c : {Case{"StatisticsOpen=1", 1, false}, Case{"StatisticsOpen=0", 0, false},
                       Case{"StatisticsOpen=2", 0, true}, Case{"StatisticsOpen=yes", 0, true}}) {
    Write(std::string("[Setup]\r\n") + c.stored + "\r\n");
    std::vector<std::string> notes;
    ServerSettings s = ReadServerSettings(ini_, "/opt/veltrad", &notes);
    EXPECT_EQ(s.StatisticsOpen, c.expected) << c.stored;
    EXPECT_EQ(notes,
              c.noted ? std::vector<std::string>{std::string(c.stored) + " in " + ini_ + " is not 0 or 1; 0 is used."}
                      : std::vector<std::string>{})
        << c.stored;
    // The opposite of what was read, so a writer that left the old line in place would be caught:
    // the row with 1 has to end as 0, the others as 1.
    s.StatisticsOpen = 1 - c.expected;
    ASSERT_TRUE(Succeeded(WritePrivateProfile(s, true, ini_)));
    // The leading \n ties the match to the start of a line, so a longer key that ends in the same
    // letters cannot satisfy it.
    EXPECT_NE(Ini().find("\nStatisticsOpen=" + std::to_string(1 - c.expected) + "\r\n"), std::string::npos) << Ini();
  }
  Write("[Setup]\r\n");
  // The list for the notes may be nullptr, for a caller that does not want them.
  ServerSettings closed = ReadServerSettings(ini_, "/opt/veltrad", nullptr);
  ASSERT_TRUE(Succeeded(WritePrivateProfile(closed, true, ini_)));
  // The file lacks the key and the window stayed closed, so the writer must not add it.
  EXPECT_EQ(Ini().find("StatisticsOpen"), std::string::npos) << Ini();
}

// The disk queue's bound: 0 (none) up to 1 TiB, the default with a note
// otherwise; not added to a file that never had it, and written back once
// the file holds it.
TEST_F(SettingsTest, ForwardDiskMBIsInRangeAndWrittenBackOnlyOnceSet) {
  // Here the number of notes is all that is checked, so the rows carry a flag and no text.
  const struct {
    const char* stored;
    int expected;
    bool noted;
  } cases[] = {
      {"0", 0, false}, {"1048576", 1 << 20, false}, {"-1", 1024, true}, {"1048577", 1024, true}, {"x", 1024, true}};
  // Both ends of the range are covered: 1 << 20 is 1048576, and in MiB that is 1 TiB, while
  // 1048577 and -1 lie just outside. "x" must not pass as 0, because 0 is a valid setting here and
  // would quietly switch the disk queue off.
  for (const auto& c : cases) {
    Write(std::string("[Setup]\r\nForwardDiskMB=") + c.stored + "\r\n");
    std::vector<std::string> notes;
    EXPECT_EQ(ReadServerSettings(ini_, "/opt/veltrad", &notes).ForwardDiskMB, c.expected) << c.stored;
    EXPECT_EQ(notes.size(), c.noted ? 1u : 0u) << c.stored;
  }
  Write("[Setup]\r\n");
  ServerSettings s = ReadServerSettings(ini_, "/opt/veltrad", nullptr);
  // A missing key gives 1024, which differs from a stored 0. That is why the rest of the test
  // treats the two separately.
  EXPECT_EQ(s.ForwardDiskMB, 1024);
  ASSERT_TRUE(Succeeded(WritePrivateProfile(s, true, ini_)));
  // The default stays out of the file, so a file that never named the key does not gain it at a
  // close.
  EXPECT_EQ(Ini().find("ForwardDiskMB"), std::string::npos) << Ini();
  // 0 has to be written back as it is: without its line the next start would read the default,
  // 1024, and the disk queue would be on again.
  Write("[Setup]\r\nForwardDiskMB=0\r\n");
  s = ReadServerSettings(ini_, "/opt/veltrad", nullptr);
  ASSERT_TRUE(Succeeded(WritePrivateProfile(s, true, ini_)));
  EXPECT_NE(Ini().find("\nForwardDiskMB=0\r\n"), std::string::npos) << Ini();
}

// The log flush's rhythm: 1 second up to an hour, the minute by default and
// for anything else (with a note); not added to a file that never had it.
TEST_F(SettingsTest, LogFlushSecondsIsInRangeAndWrittenBackOnlyOnceSet) {
  // Just inside are 1 and 3600, just outside 0 and 3601. Here 0 is no valid value, so "soon",
  // which reads as 0, fails the range like any other number outside it.
  const struct {
    const char* stored;
    int expected;
    bool noted;
  } cases[] = {{"1", 1, false}, {"3600", 3600, false}, {"0", 60, true}, {"3601", 60, true}, {"soon", 60, true}};
  for (const auto& c : cases) {
    Write(std::string("[Setup]\r\nLogFlushSeconds=") + c.stored + "\r\n");
    std::vector<std::string> notes;
    EXPECT_EQ(ReadServerSettings(ini_, "/opt/veltrad", &notes).LogFlushSeconds, c.expected) << c.stored;
    EXPECT_EQ(notes.size(), c.noted ? 1u : 0u) << c.stored;
  }
  Write("[Setup]\r\n");
  ServerSettings s = ReadServerSettings(ini_, "/opt/veltrad", nullptr);
  ASSERT_TRUE(Succeeded(WritePrivateProfile(s, true, ini_)));
  EXPECT_EQ(Ini().find("LogFlushSeconds"), std::string::npos) << Ini();
  // Any value other than the default of 60 would do here; once the file holds the key, the line
  // has to survive the write.
  Write("[Setup]\r\nLogFlushSeconds=1\r\n");
  s = ReadServerSettings(ini_, "/opt/veltrad", nullptr);
  ASSERT_TRUE(Succeeded(WritePrivateProfile(s, true, ini_)));
  EXPECT_NE(Ini().find("\nLogFlushSeconds=1\r\n"), std::string::npos) << Ini();
}

// Both writers have to hand the system's error to the caller; the dialog and the close of the
// program have no other way to learn that nothing was stored.
TEST_F(SettingsTest, WritesThatFailReportTheFirstError) {
  // The folder "missing" is not created by asking for this path, so opening the file in it fails
  // with ENOENT.
  const std::string unreachable = tmp_.file("missing/veltrad.ini");
  ServerSettings s;
  EXPECT_EQ(WritePrivateProfile(s, true, unreachable).code(), ENOENT);
  EXPECT_EQ(WriteSetupKeys(s, unreachable).code(), ENOENT);
}

}  // namespace
