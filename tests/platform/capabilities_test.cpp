// A process that keeps its capabilities for the program files it starts:
// nothing effective, inheritable or ambient is left, the permitted set is
// kept whole. Run in a child process, which may give up what the tests'
// own process needs.
#include "platform/capabilities.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "error_check.h"
#include "file_text.h"
#include "temp_dir.h"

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

// What a program whose file carries cap_net_bind_service=ep gets when it is
// started under no_new_privs by a process of another user than root: the
// capability while the starter keeps it as permitted (and nothing else), none
// when the starter has none at all, whatever the file says (without
// no_new_privs it would have it). This is why the service keeps it in its
// permitted set for its receiver.
struct StarterCase {
  const char* name;
  bool keepPermitted;     // the starter keeps CAP_NET_BIND_SERVICE as permitted
  bool noNewPrivs;        // the starter sets no_new_privs
  std::uint64_t granted;  // the program's effective set
};

class FileCapabilityUnderNoNewPrivs : public ::testing::TestWithParam<StarterCase> {};

constexpr std::uint64_t kNetBindService = std::uint64_t{1} << CAP_NET_BIND_SERVICE;

// In the child: becomes nobody with `permitted` as its only capabilities,
// sets no_new_privs (when asked), keeps them for program files alone and
// starts `program` with its stdout in `out`. Returns only on failure, with
// the failed step.
int StartAsNobody(std::uint64_t permitted, bool noNewPrivs, const std::string& program, const std::string& out) {
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return 20;
  if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return 21;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  data[0].permitted = static_cast<std::uint32_t>(permitted);
  if (syscall(SYS_capset, &header, data) != 0) return 22;
  if (noNewPrivs && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 23;
  if (!platform::KeepCapabilitiesForProgramFilesOnly().ok()) return 24;
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) return 25;
  execl(program.c_str(), program.c_str(), "/proc/self/status", static_cast<char*>(nullptr));
  return 26;
}

TEST_P(FileCapabilityUnderNoNewPrivs, IsGrantedOnlyWithinTheStartersPermittedSet) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file a capability and become another user";
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
  const std::string program = dir.file("cat");
  std::filesystem::copy_file("/bin/cat", program);
  const std::string setcap = "setcap cap_net_bind_service=+ep " + program + " 2>/dev/null";
  if (std::system(setcap.c_str()) != 0) GTEST_SKIP() << "setcap is missing, or this file system keeps no capabilities";
  const std::string out = dir.file("status");
  WriteFile(out, "");
  std::filesystem::permissions(out, std::filesystem::perms::all);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    _exit(StartAsNobody(GetParam().keepPermitted ? kNetBindService : 0, GetParam().noNewPrivs, program, out));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the step that failed in the child";
  const std::string text = ReadFile(out);
  const std::size_t at = text.find("CapEff:\t");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(std::stoull(text.substr(at + 8, 16), nullptr, 16), GetParam().granted) << text;
}

INSTANTIATE_TEST_SUITE_P(Starters, FileCapabilityUnderNoNewPrivs,
                         ::testing::Values(StarterCase{"KeepsItAsPermitted", true, true, kNetBindService},
                                           StarterCase{"HasNone", false, true, 0},
                                           StarterCase{"HasNoneWithoutNoNewPrivs", false, false, kNetBindService}),
                         [](const ::testing::TestParamInfo<StarterCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
