// Whose day files the history opens: its own only (the server's folder), or
// any owner's that it may read (a viewer of a service's folder), and in both
// never a symbolic link or a FIFO, at the first open nor at a later look.
#include <cerrno>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_text.h"
#include "server/history/day_file.h"
#include "temp_dir.h"

using server::history::DayFile;
using server::history::FileChange;
using server::history::FileOwner;

namespace {

constexpr char kLine[] = "2027-01-02 10:00:00.000 127.0.0.1(514) <13>hello\r\n";
// The owner of the other user's file: anyone but this process's user.
constexpr uid_t kOtherUser = 65534;

class DayOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(own_, kLine);
    WriteFile(outside_.file("secret"), "not a day\r\n");
    ASSERT_EQ(symlink(outside_.file("secret").c_str(), link_.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0644), 0);
    WriteFile(others_, kLine);
    otherOwned_ = geteuid() == 0 && chown(others_.c_str(), kOtherUser, kOtherUser) == 0;
  }

  TempDir folder_;
  TempDir outside_;
  std::string own_ = folder_.file("log-2027-01-01.log");
  std::string link_ = folder_.file("log-2027-01-02.log");
  std::string fifo_ = folder_.file("log-2027-01-03.log");
  std::string others_ = folder_.file("log-2027-01-04.log");
  bool otherOwned_ = false;
};

TEST_F(DayOwnerTest, AnyOwnerIsTakenOnlyWhenAskedAndALinkOrFifoNever) {
  struct Case {
    const char* name;
    std::string path;
    FileOwner owner;
    int error;  // 0: opened
  };
  const Case cases[] = {
      {"own, self", own_, FileOwner::Self, 0},
      {"own, any", own_, FileOwner::Any, 0},
      {"link, self", link_, FileOwner::Self, ELOOP},
      {"link, any", link_, FileOwner::Any, ELOOP},
      {"fifo, self", fifo_, FileOwner::Self, ENXIO},
      {"fifo, any", fifo_, FileOwner::Any, ENXIO},
      {"other's, self", others_, FileOwner::Self, otherOwned_ ? EPERM : 0},
      {"other's, any", others_, FileOwner::Any, 0},
  };
  for (const Case& c : cases) {
    DayFile file;
    const platform::Error err = file.Open(c.path, c.owner);
    EXPECT_EQ(err.code(), c.error) << c.name << ": " << err.Describe();
    EXPECT_EQ(file.open(), c.error == 0) << c.name;
    if (c.error == 0) {
      EXPECT_EQ(std::string(file.Bytes(0, file.size())), kLine) << c.name;
    }
  }
  if (!otherOwned_) GTEST_SKIP() << "not root: no file of another user to open";
}

TEST_F(DayOwnerTest, AFileReplacedByALinkOrFifoIsNotTakenAtTheNextLook) {
  for (const bool fifo : {false, true}) {
    DayFile file;
    ASSERT_TRUE(file.Open(others_, FileOwner::Any).ok());
    ASSERT_EQ(unlink(others_.c_str()), 0);
    if (fifo) {
      ASSERT_EQ(mkfifo(others_.c_str(), 0644), 0);
    } else {
      ASSERT_EQ(symlink(outside_.file("secret").c_str(), others_.c_str()), 0);
    }
    std::string why;
    EXPECT_EQ(file.Look(why), FileChange::Unreadable) << fifo;
    EXPECT_NE(why.find(fifo ? "FIFO" : "symbolic link"), std::string::npos) << why;
    // What was read stays: the line of the file as it was.
    EXPECT_EQ(std::string(file.Bytes(0, file.size())), kLine);
    ASSERT_EQ(unlink(others_.c_str()), 0);
    WriteFile(others_, kLine);
  }
}

}  // namespace
