// A test that needs mounts of its own (a small tmpfs standing for a full
// file system) runs again in a private mount namespace, where what it mounts
// leaves the machine's mounts untouched and goes with its last process.
//
//   if (!InMountNamespace()) {
//     if (!RunAgainInMountNamespace()) GTEST_SKIP() << "needs root and unshare -m";
//     return;
//   }
//   TmpfsMount full(folder, "size=1m,mode=0700");
//   ASSERT_TRUE(full.mounted());
//   ...
//
// The first run starts this test binary again, only the current test, under
// `unshare -m --propagation private`, with kInMountNamespaceVariable set, and
// fails the test when that run fails.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

inline constexpr char kInMountNamespaceVariable[] = "VELTRAD_TEST_IN_MOUNT_NAMESPACE";

inline bool InMountNamespace() { return std::getenv(kInMountNamespaceVariable) != nullptr; }

// False when it cannot be done here (not root, no unshare).
inline bool RunAgainInMountNamespace() {
  if (geteuid() != 0) return false;
  if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0) return false;
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return false;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  const std::string command = std::string(kInMountNamespaceVariable) + "=1 unshare -m --propagation private '" + self +
                              "' '--gtest_filter=" + filter + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << "the run in the mount namespace failed";
  return true;
}

// A tmpfs with `options` ("size=1m,mode=0700") on `folder` while it lives;
// only in the mount namespace. Going, it leaves the folder as it was, so that
// a TempDir around it can go too.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& folder, const std::string& options) : folder_(folder) {
    EXPECT_TRUE(InMountNamespace());
    mounted_ = mount("veltrad-test", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    EXPECT_TRUE(mounted_) << folder;
  }
  ~TmpfsMount() {
    if (mounted_) {
      EXPECT_EQ(umount2(folder_.c_str(), MNT_DETACH), 0) << folder_;
    }
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};
