// A process that keeps its capabilities for the program files it starts:
// nothing effective, inheritable or ambient is left, the permitted set is
// kept whole. Run in a child process, which may give up what the tests'
// own process needs.
#include "platform/capabilities.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "error_check.h"

namespace {

// The child's exit status: 0 when the sets are as they should be after the
// call, else the step that found them wrong.
int CheckedInChild() {
  platform::CapabilitySets before;
  if (!platform::ReadCapabilities(before).ok()) return 10;
  if (!platform::KeepCapabilitiesForProgramFilesOnly().ok()) return 11;
  platform::CapabilitySets after;
  if (!platform::ReadCapabilities(after).ok()) return 12;
  if (after.effective != 0) return 13;
  if (after.inheritable != 0) return 14;
  if (after.ambient != 0) return 15;
  if (after.permitted != before.permitted) return 16;
  // Called again it changes nothing more.
  if (!platform::KeepCapabilitiesForProgramFilesOnly().ok()) return 17;
  platform::CapabilitySets again;
  if (!platform::ReadCapabilities(again).ok() || again.permitted != before.permitted) return 18;
  return 0;
}

TEST(Capabilities, NothingIsLeftToUseOrPassOnButThePermittedSet) {
  platform::CapabilitySets mine;
  ASSERT_TRUE(Succeeded(platform::ReadCapabilities(mine)));
  if (geteuid() == 0) {
    EXPECT_NE(mine.effective, 0u) << "root without capabilities: the test shows little";
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(CheckedInChild());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that found the sets wrong";
}

}  // namespace
