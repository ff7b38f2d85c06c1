// The real pondrel, started as a program: one instance per runtime folder,
// and a close from outside that saves the settings.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "common/names.h"
#include "error_check.h"
#include "file_text.h"
#include "platform/private_profile.h"
#include "platform/window_messages.h"
#include "temp_dir.h"

// Passed to posix_spawn, which is how the variables set in SetUp reach the program.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Each test gets its own copy of the program, ini file and runtime folder, all in one temporary
// folder. Started processes stay in running_ until they have been reaped, so a test that fails
// midway leaves none behind.
class PondrelProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy of the program of its own, so that its ini file is this test's.
    std::filesystem::copy_file(PONDREL_PATH, program_);
    std::filesystem::create_directory(tmp_.path() / "run");
    setenv("XDG_RUNTIME_DIR", (tmp_.path() / "run").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Loopback only, although nothing is sent here.
    ASSERT_TRUE(Succeeded(platform::WritePrivateProfileString("Setup", "IPAddr", "127.0.0.1", ini_)));
  }
  void TearDown() override {
    for (const pid_t pid : running_) {
      // SIGKILL cannot be caught, so the blocking waitpid after it is not held up by a program
      // that ignores requests to close.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  pid_t Start() {
    char* argv[] = {program_.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, program_.c_str(), nullptr, nullptr, argv, environ), 0);
    running_.push_back(pid);
    return pid;
  }

  // The exit status once `pid` has ended, or -1 after 20 s.
  int WaitForExit(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      // The pid stays in running_ here, so TearDown still kills the process that did not end.
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(5ms);
    }
    // Once reaped, the pid may be given to another process, which TearDown must not kill.
    std::erase(running_, pid);
    // Death by a signal gives 128 plus its number, 143 for SIGTERM, and so cannot pass for a clean
    // exit with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  static bool WindowFound() {
    platform::Window window;
    return platform::FindWindow(names::kSenderClass, names::kSenderCaption, window).ok();
  }

  std::string IniText() const { return ReadFile(ini_); }

  // Has to be declared before program_ and ini_, whose initializers call it.
  TempDir tmp_;
  std::string program_ = tmp_.file("pondrel");
  std::string ini_ = tmp_.file("pondrel.ini");
  std::vector<pid_t> running_;
};

TEST_F(PondrelProgramTest, SecondStartEndsAndTheFirstSavesItsSettingsWhenTerminated) {
  const pid_t first = Start();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!WindowFound() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(WindowFound()) << "the first start listens as Tpondrel_Form1/pondrel";

  const std::string before = IniText();
  EXPECT_EQ(WaitForExit(Start()), 0);
  EXPECT_EQ(IniText(), before) << "a second start reads and writes no setting";
  EXPECT_TRUE(WindowFound()) << "the first one runs on";

  // An exit status of 0 rather than 143 below shows that the program handled the signal and closed
  // by itself.
  ASSERT_EQ(kill(first, SIGTERM), 0);
  EXPECT_EQ(WaitForExit(first), 0);
  // SetUp wrote only IPAddr, so the other keys come from the program. The default "(none)" tells a
  // missing key from one saved with an empty value.
  const auto key = [&](const char* name) { return platform::GetPrivateProfileString("Setup", name, "(none)", ini_); };
  EXPECT_EQ(key("IPAddr"), "127.0.0.1");
  EXPECT_EQ(key("LocalPort"), "514");
  EXPECT_EQ(key("WindowState"), "0");
  EXPECT_EQ(key("DummyDataFileName"), "");
  EXPECT_FALSE(WindowFound());
}

}  // namespace
