#include "platform/runtime_dir.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error_check.h"
#include "temp_dir.h"

namespace {

class RuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", tmp_.path().c_str(), 1); }
  std::string expected() const { return tmp_.file("veltrad"); }
  TempDir tmp_;
};

TEST_F(RuntimeDirTest, CreatesPrivateFolderUnderXdgRuntimeDir) {
  std::string path;
  ASSERT_TRUE(Succeeded(platform::EnsureRuntimeDir(path)));
  EXPECT_EQ(path, expected());
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::string sock;
  ASSERT_TRUE(Succeeded(platform::RuntimePath("x.sock", sock)));
  EXPECT_EQ(sock, expected() + "/x.sock");
}

TEST_F(RuntimeDirTest, RefusesFolderOthersCanEnter) {
  ASSERT_EQ(mkdir(expected().c_str(), 0700), 0);
  ASSERT_EQ(chmod(expected().c_str(), 0755), 0);
  std::string path;
  EXPECT_EQ(platform::EnsureRuntimeDir(path).code(), EPERM);
}

TEST_F(RuntimeDirTest, RefusesSymlinkInPlaceOfFolder) {
  std::filesystem::create_directory(tmp_.file("elsewhere"));
  std::filesystem::create_directory_symlink(tmp_.file("elsewhere"), expected());
  std::string path;
  EXPECT_EQ(platform::EnsureRuntimeDir(path).code(), ENOTDIR);
}

TEST_F(RuntimeDirTest, RefusesFolderOwnedByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  ASSERT_EQ(mkdir(expected().c_str(), 0700), 0);
  ASSERT_EQ(chown(expected().c_str(), 65534, 65534), 0);
  std::string path;
  EXPECT_EQ(platform::EnsureRuntimeDir(path).code(), EPERM);
}

TEST_F(RuntimeDirTest, SharedMemoryNameDependsOnFolder) {
  const std::string first = platform::SharedMemoryName("MemoryMappedFIFO");
  EXPECT_EQ(first.front(), '/');
  EXPECT_NE(first.find("MemoryMappedFIFO"), std::string::npos);
  EXPECT_EQ(first.find('/', 1), std::string::npos);

  TempDir other;
  setenv("XDG_RUNTIME_DIR", other.path().c_str(), 1);
  EXPECT_NE(platform::SharedMemoryName("MemoryMappedFIFO"), first);
}

}  // namespace
