#include "platform/error.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/report.h"

namespace {

using platform::Error;

TEST(ErrorTest, SuccessCarriesNothing) {
  const Error success;
  EXPECT_TRUE(success.ok());
  EXPECT_EQ(success.code(), 0);
  EXPECT_STREQ(success.call(), "");
  EXPECT_EQ(success.path(), "");

  // A call that returns its error number passes 0 for success: no call or
  // path may stick to it.
  const Error zero(0, "posix_spawn", "/opt/veltrad/veltrad_rp");
  EXPECT_TRUE(zero.ok());
  EXPECT_STREQ(zero.call(), "");
  EXPECT_EQ(zero.path(), "");
}

TEST(ErrorTest, FromErrnoKeepsNumberCallAndPath) {
  // Set by hand right before FromErrno, which takes its number from errno; a library call in
  // between could change it.
  errno = EACCES;
  const Error err = Error::FromErrno("shm_open", "/veltrad-1a2b");
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(err.code(), EACCES);
  EXPECT_STREQ(err.call(), "shm_open");
  EXPECT_EQ(err.path(), "/veltrad-1a2b");
}

TEST(ErrorTest, DescribeNamesCallAndPathBeforeTheSystemText) {
  struct Case {
    Error error;
    std::string text;
  };
  // The expected texts are the C library's English ones. EWOULDBLOCK equals EAGAIN on Linux, hence
  // "Resource temporarily unavailable", and a number the system does not know still yields a text.
  const Case cases[] = {
      {Error(EACCES, "shm_open", "/veltrad-1a2b"), "shm_open /veltrad-1a2b: Permission denied"},
      {Error(EWOULDBLOCK, "flock"), "flock: Resource temporarily unavailable"},
      {Error(ENOENT, "open", "/tmp/a b/log.txt"), "open /tmp/a b/log.txt: No such file or directory"},
      {Error(12345, "write"), "write: Unknown error 12345"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.Describe(), c.text);
}

// The programs' texts read as the system's own, the same that strerror gives,
// for the numbers it knows and those it does not.
TEST(ErrorTest, ErrorTextIsTheSystemsText) {
  for (const int code : {0, EPERM, ENOENT, EADDRINUSE, ECONNREFUSED, EHWPOISON, 12345, -1}) {
    EXPECT_EQ(platform::ErrorText(code), std::strerror(code)) << code;
  }
}

TEST(ErrorTest, ReportNamesCallAndPath) {
  ::testing::internal::CaptureStderr();
  platform::ReportError("settings", Error(EROFS, "rename", "/opt/veltrad/veltrad.ini"));
  platform::ReportError("settings", EROFS);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string(program_invocation_short_name) +
                ": settings: rename /opt/veltrad/veltrad.ini: Read-only file system\n" + program_invocation_short_name +
                ": settings: Read-only file system\n");
}

}  // namespace
