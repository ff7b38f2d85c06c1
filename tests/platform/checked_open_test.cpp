// The opens of files that the programs write (the day's log files, the traces)
// and of the sender's data file, against what another user can put at the
// name in a folder that others may write to: nothing is written through it,
// nothing waits, and the refusal names its step.
#include "platform/checked_open.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error_check.h"
#include "fifo_release.h"
#include "file_text.h"
#include "planted.h"
#include "platform/append_file.h"
#include "platform/exclusive_file.h"
#include "platform/file_head.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The two ways the programs write: the log files' open (the caller writes),
// and the receiver's trace (open, lock, write, close in one call).
struct Writer {
  const char* name;
  std::function<platform::Error(const std::string& path)> append;
};

const Writer kWriters[] = {
    {"OpenFileForAppend",
     [](const std::string& path) {
       platform::UniqueFd fd;
       if (platform::Error err = platform::OpenFileForAppend(path, fd); !err.ok()) return err;
       std::size_t written = 0;
       if (platform::Error err = platform::WriteAll(fd, "line\r\n", written); !err.ok()) return err;
       return platform::CloseFile(fd);
     }},
    {"AppendToFileExclusively",
     [](const std::string& path) { return platform::AppendToFileExclusively(path, "line\r\n"); }},
};

struct Refusal {
  Planted kind;
  int code;
  const char* call;
};

// A FIFO nobody reads is refused by the open itself; see FifoThatIsReadIs...
// for one that is read.
const Refusal kRefusals[] = {
    {Planted::SymbolicLink, ELOOP, "open"},
    {Planted::Fifo, ENXIO, "open"},
    {Planted::Folder, EISDIR, "open"},
    {Planted::OtherUsersFile, EPERM, "fstat"},
};

class CheckedOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder where anyone may put names, as a shared log folder would be.
    fs::permissions(dir_.path(), fs::perms::all);
  }

  TempDir dir_;
  std::string file_ = dir_.file("log-2026-12-15.log");
};

TEST_F(CheckedOpenTest, WhatAnotherUserPutAtTheNameIsRefusedAndLeftAsItWas) {
  for (const Writer& writer : kWriters) {
    for (const Refusal& r : kRefusals) {
      SCOPED_TRACE(std::string(writer.name) + " " + NameOf(r.kind));
      if (!Plant(r.kind, file_)) {
        std::cout << "  (" << NameOf(r.kind) << " needs root to hand a file to another user: skipped)\n";
        continue;
      }
      const platform::Error err = writer.append(file_);
      EXPECT_EQ(err.code(), r.code) << err.Describe();
      EXPECT_STREQ(err.call(), r.call);
      EXPECT_EQ(err.path(), file_);
      EXPECT_TRUE(platform::IsRefusedFile(err));
      EXPECT_TRUE(Untouched(r.kind, file_));
      Unplant(r.kind, file_);
    }
  }
}

TEST_F(CheckedOpenTest, FifoThatIsReadIsRefusedAfterTheOpenAndGetsNothing) {
  ASSERT_EQ(mkfifo(file_.c_str(), 0600), 0);
  // The other user's end: with a reader the open itself succeeds.
  const platform::UniqueFd reader(open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.valid()) << std::strerror(errno);
  for (const Writer& writer : kWriters) {
    const platform::Error err = writer.append(file_);
    EXPECT_EQ(err.code(), ENXIO) << writer.name;
    EXPECT_STREQ(err.call(), "fstat") << writer.name;
    EXPECT_TRUE(platform::IsRefusedFile(err)) << writer.name;
  }
  std::array<char, 16> buffer;
  EXPECT_LE(read(reader.get(), buffer.data(), buffer.size()), 0) << "a line went through the FIFO";
}

TEST_F(CheckedOpenTest, OwnFilesAreMadeWithTheModeLessTheUmaskAndAppendedTo) {
  const mode_t previous = ::umask(022);
  const std::string shared = dir_.file("DebugLog.txt");
  const std::string exclusive = dir_.file("UDPRecvLog.txt");
  for (int run = 0; run < 2; ++run) {
    EXPECT_TRUE(Succeeded(kWriters[0].append(shared)));
    EXPECT_TRUE(Succeeded(kWriters[1].append(exclusive)));
  }
  ::umask(previous);
  EXPECT_EQ(ReadFile(shared), "line\r\nline\r\n");
  EXPECT_EQ(ReadFile(exclusive), "line\r\nline\r\n");
  struct stat st;
  ASSERT_EQ(stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // the traces hold received lines: the user's alone
  ASSERT_EQ(stat(exclusive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(CheckedOpenTest, OwnFileIsHandedOnBlockingAndNotInherited) {
  platform::UniqueFd fd;
  ASSERT_TRUE(Succeeded(platform::OpenFileForAppend(file_, fd)));
  const int flags = fcntl(fd.get(), F_GETFL);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  EXPECT_NE(flags & O_APPEND, 0);
  EXPECT_NE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(CheckedOpenTest, OtherFailuresAreNoRefusals) {
  const platform::Error missing = kWriters[0].append(dir_.file("no/such/folder/log"));
  EXPECT_EQ(missing.code(), ENOENT);
  EXPECT_FALSE(platform::IsRefusedFile(missing));
  {
    platform::ExclusiveFile holder(file_);
    ASSERT_TRUE(Succeeded(holder.error()));
    const platform::Error busy = kWriters[1].append(file_);
    EXPECT_EQ(busy.code(), EWOULDBLOCK);
    EXPECT_FALSE(platform::IsRefusedFile(busy));
  }
  EXPECT_FALSE(platform::IsRefusedFile(platform::Error()));
}

// The sender's data file: the user's own choice, so a link is followed and
// any user's file is read; only what is no regular file is refused.
TEST_F(CheckedOpenTest, DataFileMustBeARegularFileAndAFifoDoesNotWait) {
  struct Case {
    Planted kind;
    int code;  // 0: read
  };
  for (const Case& c : {Case{Planted::SymbolicLink, 0}, Case{Planted::Fifo, ENXIO}, Case{Planted::Folder, EISDIR},
                        Case{Planted::OtherUsersFile, 0}}) {
    SCOPED_TRACE(NameOf(c.kind));
    if (!Plant(c.kind, file_)) continue;
    std::array<char, 64> buffer;
    std::size_t read = 0;
    const platform::Error err = platform::ReadFileHead(file_, buffer, read);
    EXPECT_EQ(err.code(), c.code) << err.Describe();
    if (c.code != 0) {
      EXPECT_STREQ(err.call(), "fstat");
    } else {
      EXPECT_EQ(std::string(buffer.data(), read), c.kind == Planted::SymbolicLink ? kPrivateData : kTheirData);
    }
    Unplant(c.kind, file_);
  }
}

// A file that a setting names (a certificate, an ini file): whatever the
// user typed is followed, and read only when it is a regular file within the
// bound; the refusal says what the name holds instead.
TEST_F(CheckedOpenTest, SettingFileIsReadOnlyWhenRegularAndWithinItsBound) {
  constexpr std::size_t kLimit = std::size_t{4} << 20;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    int code;  // 0: read
    const char* reason;
  };
  const Case cases[] = {
      {"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, ENXIO,
       "is a FIFO, not a regular file"},
      {"LinkToDevZero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, ENXIO,
       "is a device, not a regular file"},
      {"Folder", [](const std::string& p) { fs::create_directory(p); }, EISDIR, "is a folder"},
      {"OverTheBound", [](const std::string& p) { WriteFile(p, std::string(kLimit + 1, 'x')); }, EFBIG,
       "is larger than 4 MiB"},
      {"AtTheBound", [](const std::string& p) { WriteFile(p, std::string(kLimit, 'x')); }, 0, ""},
      {"Good", [](const std::string& p) { WriteFile(p, "[Section]\nKey=1\n"); }, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file(std::string("setting-") + c.name);
    c.make(path);
    std::string content = "before";
    platform::Error err;
    ASSERT_TRUE(ReturnsWithoutAWriter(path, [&] { err = platform::ReadRegularFile(path, kLimit, content); }));
    EXPECT_EQ(err.code(), c.code) << err.Describe();
    EXPECT_EQ(platform::RefusalReason(err, kLimit), c.reason);
    EXPECT_EQ(content, c.code != 0 ? "before" : ReadFile(path));
  }
  EXPECT_EQ(platform::RefusalReason(platform::Error(ENOENT, "open", "missing"), kLimit), "");
}

struct FolderCase {
  const char* name;
  fs::perms perms;
  bool writableByOthers;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class FolderWritableByOthersTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderWritableByOthersTest, SaysWhetherOthersMayPutNamesIntoIt) {
  TempDir dir;
  fs::permissions(dir.path(), GetParam().perms);
  bool writable = !GetParam().writableByOthers;
  unsigned mode = 0;
  ASSERT_TRUE(Succeeded(platform::FolderWritableByOthers(dir.path().string(), writable, mode)));
  EXPECT_EQ(writable, GetParam().writableByOthers);
  EXPECT_EQ(mode, static_cast<unsigned>(GetParam().perms));
}

using P = fs::perms;
INSTANTIATE_TEST_SUITE_P(
    Modes, FolderWritableByOthersTest,
    ::testing::Values(FolderCase{"Private0700", P::owner_all, false},
                      FolderCase{"Readable0755",
                                 P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec, false},
                      FolderCase{"GroupWritable0775", P::owner_all | P::group_all | P::others_read | P::others_exec,
                                 true},
                      FolderCase{"OthersWritable0703", P::owner_all | P::others_write | P::others_exec, true},
                      FolderCase{"Everyone0777", P::all, true}, FolderCase{"Sticky1777", P::all | P::sticky_bit, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FolderWritableByOthersErrorTest, MissingFolderFailsInStat) {
  TempDir dir;
  bool writable = true;
  unsigned mode = 0;
  const platform::Error err = platform::FolderWritableByOthers(dir.file("missing"), writable, mode);
  EXPECT_EQ(err.code(), ENOENT);
  EXPECT_STREQ(err.call(), "stat");
}

}  // namespace
