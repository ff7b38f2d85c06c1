#include "platform/shared_memory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_dir.h"

namespace {

class SharedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1); }
  void TearDown() override { platform::UnlinkFileMapping("Test"); }
  TempDir runtime_;
};

TEST_F(SharedMemoryTest, TwoViewsShowTheSameBytes) {
  platform::FileMapping created, opened;
  platform::MappedView first, second;
  ASSERT_EQ(created.Create("Test", 4096), 0);
  ASSERT_EQ(opened.Open("Test"), 0);
  ASSERT_EQ(first.Map(created), 0);
  ASSERT_EQ(second.Map(opened), 0);
  EXPECT_EQ(second.size(), 4096u);
  std::strcpy(static_cast<char*>(first.data()), "shared");
  EXPECT_STREQ(static_cast<const char*>(second.data()), "shared");

  struct stat st {};
  ASSERT_EQ(fstat(created.fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SharedMemoryTest, MissingNameAndUnmappedHandle) {
  platform::FileMapping mapping;
  EXPECT_EQ(mapping.Open("Test"), ENOENT);
  platform::MappedView view;
  EXPECT_EQ(view.Map(mapping), EBADF);
  EXPECT_EQ(platform::UnlinkFileMapping("Test"), ENOENT);
}

TEST_F(SharedMemoryTest, ObjectOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the object to another user";
  platform::FileMapping planted;
  ASSERT_EQ(planted.Create("Test", 4096), 0);
  ASSERT_EQ(fchown(planted.fd(), 65534, 65534), 0);

  platform::FileMapping mapping;
  EXPECT_EQ(mapping.Open("Test"), EPERM);
  EXPECT_EQ(mapping.Create("Test", 4096), EPERM);
  EXPECT_FALSE(mapping.valid());
}

}  // namespace
