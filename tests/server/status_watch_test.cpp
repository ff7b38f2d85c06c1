// The service's status file as a viewer watches it: read once when it
// appears and again only when its time or size changed, stale once it was
// not written for StatusWatch::kStale, unreadable when it is no status file,
// and "no status" (nothing kept) once it is gone.
#include "server/view/status_watch.h"

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "file_text.h"
#include "server/view/status_file.h"
#include "temp_dir.h"

using namespace server;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

TEST(StatusWatchTest, ReadsOnlyChangesGoesStaleAndForgetsAGoneFile) {
  TempDir dir;
  const std::string path = dir.file("status");
  StatusWatch watch(path);
  const auto now = [] { return fs::file_time_type::clock::now(); };

  EXPECT_FALSE(watch.Poll(now()));
  EXPECT_EQ(watch.state(), StatusWatch::State::Missing);
  EXPECT_EQ(watch.Words(), "no status (" + path + ")");

  ServerStatus status;
  status.counters.port = 514;
  ASSERT_TRUE(WriteStatusFile(path, status).ok());
  EXPECT_TRUE(watch.Poll(now()));
  EXPECT_EQ(watch.state(), StatusWatch::State::Fresh);
  EXPECT_EQ(watch.Words(), "");
  ASSERT_TRUE(watch.status().has_value());
  EXPECT_EQ(watch.status()->counters.port, 514);
  // Unchanged: looked at, not read.
  EXPECT_FALSE(watch.Poll(now()));
  EXPECT_EQ(watch.Reads(), 1u);

  status.counters.port = 5514;
  ASSERT_TRUE(WriteStatusFile(path, status).ok());
  EXPECT_TRUE(watch.Poll(now()));
  EXPECT_EQ(watch.Reads(), 2u);
  EXPECT_EQ(watch.status()->counters.port, 5514);

  // Time passes without a write: stale at kStale, the status kept, and
  // the words follow the age.
  const fs::file_time_type written = fs::last_write_time(path);
  EXPECT_FALSE(watch.Poll(written + StatusWatch::kStale - 1s));
  EXPECT_TRUE(watch.Poll(written + StatusWatch::kStale));
  EXPECT_EQ(watch.state(), StatusWatch::State::Stale);
  EXPECT_EQ(watch.Words(), "status 10 s old: the service is not running?");
  EXPECT_TRUE(watch.Poll(written + StatusWatch::kStale + 5s));
  EXPECT_EQ(watch.Words(), "status 15 s old: the service is not running?");
  EXPECT_EQ(watch.status()->counters.port, 5514);
  EXPECT_EQ(watch.Reads(), 2u);

  WriteFile(path, "port=514\n");
  EXPECT_TRUE(watch.Poll(now()));
  EXPECT_EQ(watch.state(), StatusWatch::State::Unreadable);
  EXPECT_EQ(watch.Words(), "cannot read the status " + path);

  fs::remove(path);
  EXPECT_TRUE(watch.Poll(now()));
  EXPECT_EQ(watch.state(), StatusWatch::State::Missing);
  EXPECT_FALSE(watch.status().has_value());
  // A folder where the file should be is no status either, and is not read.
  fs::create_directory(path);
  EXPECT_FALSE(watch.Poll(now()));
  EXPECT_EQ(watch.Reads(), 3u);
}

}  // namespace
