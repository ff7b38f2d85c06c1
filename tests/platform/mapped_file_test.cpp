// The mapping of a file that may be cut short under it: its pages past the
// new end read as zeros, while a fault anywhere else still ends the program.
#include "platform/mapped_file.h"

#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "error_check.h"
#include "file_text.h"
#include "temp_dir.h"

namespace {

constexpr std::size_t kBytes = 64 * 1024;

TEST(MappedFile, PagesPastTheEndOfACutFileReadAsZeros) {
  TempDir dir;
  const std::string path = dir.file("day");
  WriteFile(path, std::string(kBytes, 'x'));
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  platform::MappedFile map;
  ASSERT_TRUE(Succeeded(map.Map(fd, kBytes, path)));
  ASSERT_EQ(map.size(), kBytes);
  EXPECT_EQ(map.data()[kBytes - 1], 'x');
  ASSERT_EQ(::truncate(path.c_str(), 10), 0);
  EXPECT_EQ(map.data()[0], 'x');
  EXPECT_EQ(map.data()[kBytes - 1], '\0');
  EXPECT_EQ(map.data()[kBytes / 2], '\0');
  map.Unmap();
  EXPECT_EQ(map.data(), nullptr);
}

TEST(MappedFileDeathTest, AFaultOutsideTheMappingsStillEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string path = dir.file("other");
  WriteFile(path, std::string(kBytes, 'x'));
  EXPECT_DEATH(
      {
        // One of ours first, so that the handler is set.
        platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        platform::MappedFile map;
        if (!map.Map(fd, kBytes, path).ok()) return;
        void* plain = ::mmap(nullptr, kBytes, PROT_READ, MAP_SHARED, fd.get(), 0);
        if (plain == MAP_FAILED || ::truncate(path.c_str(), 0) != 0) return;
        volatile const char* bytes = static_cast<const char*>(plain);
        [[maybe_unused]] const char c = bytes[kBytes - 1];
      },
      "");
}

}  // namespace
