#include "platform/shared_memory.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "error_check.h"
#include "mount_namespace.h"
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
  // Where each object lives once the objects' folder is there.
  platform::FileMapping probe;
  ASSERT_TRUE(Succeeded(probe.Create("Probe", 1)));
  std::string missing, huge, empty;
  ASSERT_TRUE(Succeeded(platform::FileMappingPath("Missing", missing)));
  ASSERT_TRUE(Succeeded(platform::FileMappingPath("Huge", huge)));
  ASSERT_TRUE(Succeeded(platform::FileMappingPath("Empty", empty)));
  const Case cases[] = {
      {"Missing", [] { return platform::FileMapping().Open("Missing"); }, ENOENT, "open", missing},
      {"Missing", [] { return platform::UnlinkFileMapping("Missing"); }, ENOENT, "unlink", missing},
      {"Missing", [] { return platform::FileMapping().Create("a/b", 4096); }, EINVAL, "open", "a/b"},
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
  EXPECT_TRUE(Succeeded(platform::UnlinkFileMapping("Probe")));
}

// Nobody else can put a file where the objects live; should one be there
// all the same (root can), it is not taken for ours.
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
  EXPECT_EQ(refused.path(), planted.name());
  EXPECT_FALSE(mapping.valid());
}

// The objects live in a folder only this user can make names in, in
// memory where that can be had, one namespace per runtime folder.
TEST_F(SharedMemoryTest, ObjectLivesInAPrivateFolderOfItsRuntimeFolder) {
  struct statfs shm {};
  const bool haveShm = statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC;
  struct Case {
    const char* what;
    std::string sessionDir;
  };
  std::vector<Case> cases = {{"runtime folder in the test's temp folder", runtime_.path().string()}};
  std::optional<TempDir> inMemory;
  if (haveShm) {
    inMemory.emplace("/dev/shm");
    cases.push_back({"runtime folder in memory", inMemory->path().string()});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("XDG_RUNTIME_DIR", c.sessionDir.c_str(), 1);
    platform::FileMapping mapping;
    ASSERT_TRUE(Succeeded(mapping.Create("Test", 4096)));
    const std::string folder = mapping.name().substr(0, mapping.name().rfind('/'));
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    struct statfs fs {};
    ASSERT_EQ(statfs(folder.c_str(), &fs), 0);
    if (haveShm) {
      EXPECT_EQ(fs.f_type, TMPFS_MAGIC) << folder << " is not in memory";
    }

    // Another runtime folder is another namespace.
    TempDir other;
    setenv("XDG_RUNTIME_DIR", other.path().c_str(), 1);
    EXPECT_EQ(platform::FileMapping().Open("Test").code(), ENOENT);
    setenv("XDG_RUNTIME_DIR", c.sessionDir.c_str(), 1);

    // Removing the name leaves no folder of ours behind in /dev/shm.
    std::string runtimeDir;
    ASSERT_TRUE(Succeeded(platform::EnsureRuntimeDir(runtimeDir)));
    ASSERT_TRUE(Succeeded(platform::UnlinkFileMapping("Test")));
    if (folder != runtimeDir) {
      EXPECT_FALSE(std::filesystem::exists(folder));
    }
  }
  setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
}

// Another user may take any name in /dev/shm first: the name earlier
// versions used for the object, and the folder this one uses there. Neither
// stops the server, and the receiver still finds what the server made.
TEST_F(SharedMemoryTest, NamesAnotherUserTookInDevShmStopNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant names as another user";
  std::string runtimeDir;
  ASSERT_TRUE(Succeeded(platform::EnsureRuntimeDir(runtimeDir)));
  // FNV-1a over the runtime folder's path, as the name was made then.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : runtimeDir) hash = (hash ^ c) * 1099511628211ull;
  char oldName[64];
  std::snprintf(oldName, sizeof oldName, "/dev/shm/veltrad.%016llx.Test", static_cast<unsigned long long>(hash));
  const std::string folder = platform::MemoryFolderOf(runtimeDir);
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  std::ofstream(oldName).put('x');
  ASSERT_EQ(chown(oldName, 65534, 65534), 0);

  platform::FileMapping created, opened;
  ASSERT_TRUE(Succeeded(created.Create("Test", 4096)));
  EXPECT_FALSE(created.existed());
  EXPECT_EQ(created.name().rfind(runtimeDir + "/", 0), 0u) << created.name();
  ASSERT_TRUE(Succeeded(opened.Open("Test")));
  platform::MappedView first, second;
  ASSERT_TRUE(Succeeded(first.Map(created)));
  ASSERT_TRUE(Succeeded(second.Map(opened)));
  std::strcpy(static_cast<char*>(first.data()), "shared");
  EXPECT_STREQ(static_cast<const char*>(second.data()), "shared");
  ASSERT_TRUE(Succeeded(platform::UnlinkFileMapping("Test")));

  // What the other user holds stays theirs, untouched.
  struct stat st {};
  EXPECT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(lstat(oldName, &st), 0);
  std::filesystem::remove(folder);
  std::filesystem::remove(oldName);
}

// A tmpfs of 1 MiB stands for memory that is full: an object of 4 MiB cannot
// be reserved there.
constexpr std::size_t kMoreThanTheTmpfs = 4u << 20;

// With no other place to go, an object memory cannot hold is an error when
// it is made, not a SIGBUS at the first touch of a page, and nothing of it
// stays behind.
TEST_F(SharedMemoryTest, ObjectTheOnlyPlaceCannotHoldFailsAtOnceAndLeavesNothing) {
  if (!InMountNamespace()) {
    if (!RunAgainInMountNamespace()) GTEST_SKIP() << "needs root and unshare -m";
    return;
  }
  const TmpfsMount full(runtime_.path().string(), "size=1m,mode=0700");
  ASSERT_TRUE(full.mounted());
  std::string runtimeDir;
  ASSERT_TRUE(Succeeded(platform::EnsureRuntimeDir(runtimeDir)));

  platform::FileMapping mapping;
  const platform::Error err = mapping.Create("Test", kMoreThanTheTmpfs);
  EXPECT_EQ(err.code(), ENOSPC) << err.Describe();
  EXPECT_STREQ(err.call(), "posix_fallocate");
  EXPECT_EQ(err.path(), runtimeDir + "/shm.Test");
  EXPECT_FALSE(mapping.valid());
  EXPECT_TRUE(std::filesystem::is_empty(runtimeDir));
  EXPECT_EQ(platform::FileMapping().Open("Test").code(), ENOENT);
}

// A full /dev/shm sends a new object to the runtime folder, where the
// other processes look next and find it.
TEST_F(SharedMemoryTest, ObjectFullDevShmCannotHoldGoesToTheRuntimeFolder) {
  if (!InMountNamespace()) {
    if (!RunAgainInMountNamespace()) GTEST_SKIP() << "needs root and unshare -m";
    return;
  }
  const TmpfsMount full("/dev/shm", "size=1m");
  ASSERT_TRUE(full.mounted());
  std::string runtimeDir;
  ASSERT_TRUE(Succeeded(platform::EnsureRuntimeDir(runtimeDir)));

  platform::FileMapping created, opened;
  ASSERT_TRUE(Succeeded(created.Create("Test", kMoreThanTheTmpfs)));
  EXPECT_EQ(created.name(), runtimeDir + "/shm.Test");
  EXPECT_FALSE(std::filesystem::exists(platform::MemoryFolderOf(runtimeDir)));
  ASSERT_TRUE(Succeeded(opened.Open("Test")));
  EXPECT_EQ(opened.name(), created.name());
  platform::MappedView first, second;
  ASSERT_TRUE(Succeeded(first.Map(created)));
  ASSERT_TRUE(Succeeded(second.Map(opened)));
  static_cast<char*>(first.data())[kMoreThanTheTmpfs - 1] = 'z';
  EXPECT_EQ(static_cast<const char*>(second.data())[kMoreThanTheTmpfs - 1], 'z');
  ASSERT_TRUE(Succeeded(platform::UnlinkFileMapping("Test")));
  EXPECT_FALSE(std::filesystem::exists(created.name()));
}

}  // namespace
