// The debug trace: where each mode sends a line, the 1024-byte cut of the
// file, lines from two threads at once, and what another user put at the
// file's name.
#include "server/settings/debug_trace.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "log_fixture.h"
#include "planted.h"

using namespace server;

namespace {

class DebugTraceTest : public ::testing::Test {
 protected:
  DebugTraceTest() {
    trace_.SetWindow([this](std::string_view line) { window_ += line; });
  }

  TempDir tmp_;
  std::string file_ = tmp_.file("DebugLog.txt");
  FakeClock clock_{At(2026, 12, 15, 9, 8, 7, 65)};
  DebugTrace trace_{file_, clock_.AsClock()};
  std::string window_;
};

struct ModeCase {
  int mode;
  bool toWindow;
  bool toFile;
};

class DebugTraceModeTest : public DebugTraceTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DebugTraceModeTest, SendsTheLineWhereTheModeSays) {
  trace_.SetMode(GetParam().mode);
  trace_.DebugLog("WMFIFOMessage\r\n");
  const std::string line = "2026-12-15 09:08:07.065 WMFIFOMessage\r\n";
  EXPECT_EQ(window_, GetParam().toWindow ? line : "");
  EXPECT_EQ(ReadFile(file_), GetParam().toFile ? line : "");
}

INSTANTIATE_TEST_SUITE_P(Modes, DebugTraceModeTest,
                         ::testing::Values(ModeCase{0, false, false}, ModeCase{1, true, false},
                                           ModeCase{2, false, true}, ModeCase{3, false, false},
                                           ModeCase{-1, false, false}));

TEST_F(DebugTraceTest, FileLineIsCutAt1024BytesAndTheWindowGetsItWhole) {
  const std::string message = std::string(1098, 'm') + "\r\n";
  trace_.SetMode(2);
  trace_.DebugLog(message);
  trace_.DebugLog("next\r\n");
  // The cut line loses its CR LF: the next line goes on in the same file line.
  EXPECT_EQ(ReadFile(file_), "2026-12-15 09:08:07.065 " + std::string(1000, 'm') + "2026-12-15 09:08:07.065 next\r\n");
  trace_.SetMode(1);
  trace_.DebugLog(message);
  EXPECT_EQ(window_, "2026-12-15 09:08:07.065 " + message);
}

TEST_F(DebugTraceTest, DefaultFileIsDebugLogTxtInTheCurrentFolderAppendedAcrossRuns) {
  const std::string before = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
  for (const char* run : {"first\r\n", "second\r\n"}) {
    DebugTrace trace;
    trace.SetMode(2);
    trace.DebugLog(run);
  }
  ASSERT_EQ(chdir(before.c_str()), 0);
  const std::string text = ReadFile(file_);
  ASSERT_EQ(text.size(), 2 * kStamp + 15);
  EXPECT_EQ(text.substr(kStamp, 7), "first\r\n");
  EXPECT_EQ(text.substr(2 * kStamp + 7), "second\r\n");
}

TEST_F(DebugTraceTest, TwoThreadsTracingAtOnceEachWriteTheirOwnWholeLines) {
  constexpr int kLines = 300;
  trace_.SetMode(2);
  auto traceMany = [this](char letter) {
    const std::string message = std::string(900, letter) + "\r\n";
    for (int i = 0; i < kLines; ++i) trace_.DebugLog(message);
  };
  std::thread display(traceMany, 'd');
  traceMany('m');
  display.join();

  const std::vector<std::string> messages = Messages(ReadFile(file_));
  ASSERT_EQ(messages.size(), 2u * kLines);
  for (const std::string& m : messages) {
    ASSERT_TRUE(m == std::string(900, 'd') || m == std::string(900, 'm')) << "a mixed line: " << m.substr(0, 60);
  }
}

// DebugLog.txt in a current folder that another user may write to: what they
// put at the name gets no line, nothing waits, the refusal is said on stderr
// once for the run of refused lines, and once the name is free again the
// file is the trace's.
TEST_F(DebugTraceTest, ForeignThingAtTheFileNameIsRefusedOnceAndTheFileComesBack) {
  std::filesystem::permissions(tmp_.path(), std::filesystem::perms::all);
  trace_.SetMode(2);
  const std::string program = program_invocation_short_name;
  for (Planted kind : {Planted::SymbolicLink, Planted::Fifo, Planted::OtherUsersFile}) {
    SCOPED_TRACE(NameOf(kind));
    if (!Plant(kind, file_)) continue;  // another user's file needs root
    ::testing::internal::CaptureStderr();
    trace_.DebugLog("lost\r\n");
    trace_.DebugLog("lost too\r\n");
    const std::string reports = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(reports, program + ": the trace file is refused, its lines are lost: "), 1) << reports;
    EXPECT_EQ(Occurrences(reports, file_), 1) << reports;
    EXPECT_TRUE(Untouched(kind, file_));

    Unplant(kind, file_);
    ::testing::internal::CaptureStderr();
    trace_.DebugLog("kept\r\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Messages(ReadFile(file_)), std::vector<std::string>{"kept"});
    std::filesystem::remove(file_);
  }
}

}  // namespace
