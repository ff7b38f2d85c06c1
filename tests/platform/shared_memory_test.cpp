#include "platform/shared_memory.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error_check.h"
#include "platform/runtime_dir.h"
#include "temp_dir.h"

namespace {

class SharedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1); }
  void TearDown() override {
    // Not every test leaves an object behind: ENOENT is the usual answer.
    [[maybe_unused]] const platform::Error ignored = platform::UnlinkFileMapping("Test");
  }
  TempDir runtime_;
};

TEST_F(SharedMemoryTest, TwoViewsShowTheSameBytes) {
  platform::FileMapping created, opened;
  platform::MappedView first, second;
  ASSERT_TRUE(Succeeded(created.Create("Test", 4096)));
  EXPECT_FALSE(created.existed());
  ASSERT_TRUE(Succeeded(opened.Open("Test")));
  ASSERT_TRUE(Succeeded(first.Map(created)));
  ASSERT_TRUE(Succeeded(second.Map(opened)));
  EXPECT_EQ(second.size(), 4096u);
  std::strcpy(static_cast<char*>(first.data()), "shared");
  EXPECT_STREQ(static_cast<const char*>(second.data()), "shared");

  struct stat st {};
  ASSERT_EQ(fstat(created.fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second creation finds the object with its bytes: a leftover is taken over.
  platform::FileMapping again;
  platform::MappedView third;
  ASSERT_TRUE(Succeeded(again.Create("Test", 4096)));
  EXPECT_TRUE(again.existed());
  ASSERT_TRUE(Succeeded(third.Map(again)));
  EXPECT_STREQ(static_cast<const char*>(third.data()), "shared");
}

TEST_F(SharedMemoryTest, MissingNameAndUnmappedHandle) {
  platform::FileMapping mapping;
  EXPECT_EQ(mapping.Open("Test").code(), ENOENT);
  platform::MappedView view;
  EXPECT_EQ(view.Map(mapping).code(), EBADF);
  EXPECT_EQ(platform::UnlinkFileMapping("Test").code(), ENOENT);
}

// Every step that can fail says which call failed and on which object, so a
// report can tell a missing object from a full one or a foreign folder.
TEST_F(SharedMemoryTest, EachStepNamesItsOwnCallAndObject) {
  std::string folder;
  ASSERT_TRUE(Succeeded(platform::EnsureRuntimeDir(folder)));
  struct Case {
    const char* name;  // of the object the step works on; removed afterwards
    std::function<platform::Error()> step;
    int code;
    const char* call;
    std::string path;
  };
  const std::string missing = platform::SharedMemoryName("Missing");
  const std::string huge = platform::SharedMemoryName("Huge");
  const std::string empty = platform::SharedMemoryName("Empty");
  const Case cases[] = {
      {"Missing", [] { return platform::FileMapping().Open("Missing"); }, ENOENT, "shm_open", missing},
      {"Missing", [] { return platform::UnlinkFileMapping("Missing"); }, ENOENT, "shm_unlink", missing},
      {"Missing",
       [] {
         platform::MappedView view;
         return view.Map(platform::FileMapping());
       },
       EBADF, "mmap", ""},
      // A size past what off_t holds: the object is made, then cannot be sized.
      {"Huge", [] { return platform::FileMapping().Create("Huge", SIZE_MAX); }, EINVAL, "ftruncate", huge},
      {"Empty",
       [] {
         platform::FileMapping mapping;
         if (platform::Error err = mapping.Create("Empty", 0); !err.ok()) return err;
         platform::MappedView view;
         return view.Map(mapping);
       },
       EINVAL, "mmap", empty},
      {"Missing",
       [&] {
         // A runtime folder others may enter is refused before any object is made.
         EXPECT_EQ(chmod(folder.c_str(), 0755), 0);
         platform::Error err = platform::FileMapping().Create("Missing", 4096);
         EXPECT_EQ(chmod(folder.c_str(), 0700), 0);
         return err;
       },
       EPERM, "lstat", folder},
  };
  for (const Case& c : cases) {
    const platform::Error err = c.step();
    EXPECT_EQ(err.code(), c.code) << err.Describe();
    EXPECT_STREQ(err.call(), c.call) << err.Describe();
    EXPECT_EQ(err.path(), c.path) << err.Describe();
    // Not every step leaves an object behind.
    [[maybe_unused]] const platform::Error ignored = platform::UnlinkFileMapping(c.name);
  }
}

TEST_F(SharedMemoryTest, ObjectOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the object to another user";
  platform::FileMapping planted;
  ASSERT_TRUE(Succeeded(planted.Create("Test", 4096)));
  ASSERT_EQ(fchown(planted.fd(), 65534, 65534), 0);

  platform::FileMapping mapping;
  EXPECT_EQ(mapping.Open("Test").code(), EPERM);
  const platform::Error refused = mapping.Create("Test", 4096);
  EXPECT_EQ(refused.code(), EPERM);
  // The owner check looks at what fstat says of the object.
  EXPECT_STREQ(refused.call(), "fstat");
  EXPECT_EQ(refused.path(), platform::SharedMemoryName("Test"));
  EXPECT_FALSE(mapping.valid());
}

}  // namespace
