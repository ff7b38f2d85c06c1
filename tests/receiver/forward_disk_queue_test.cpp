// Forwarding's queue on disk, on real files in a folder of the test's own:
// the order across queues opened one after another on the same folder (as
// receivers restarted), messages put back in front, damage left by a crash,
// the bound, and the folders it refuses.
#include "receiver/forward/forward_disk_queue.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "receiver/forward/forward_queue.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using receiver::ForwardDiskQueue;
using receiver::ForwardQueue;

// Messages as the queue in memory hands them over: each a Head and its bytes.
std::vector<unsigned char> Messages(const std::vector<std::string>& texts) {
  std::vector<unsigned char> out;
  for (const std::string& text : texts) {
    ForwardQueue::Head head;
    head.size = static_cast<std::uint32_t>(text.size());
    head.wrap = text.starts_with("wrap");
    head.receivedUs = 1'700'000'000'000'000 + static_cast<std::int64_t>(text.size());
    head.sender = IpAddress::FromIpv4(0xC0000207);
    unsigned char bytes[sizeof head];
    std::memcpy(bytes, &head, sizeof head);
    out.insert(out.end(), bytes, bytes + sizeof head);
    out.insert(out.end(), text.begin(), text.end());
  }
  return out;
}

struct Read {
  std::vector<std::string> texts;
  std::vector<ForwardDiskQueue::Position> ends;
};

// Reads everything there is to read, checking each head against the
// message as Messages made it.
Read ReadAll(ForwardDiskQueue& disk) {
  Read read;
  std::vector<unsigned char> out;
  while (disk.Read(out, 1000, read.ends) != 0) {
  }
  for (std::size_t at = 0; at < out.size();) {
    ForwardQueue::Head head;
    std::memcpy(&head, out.data() + at, sizeof head);
    std::string text(reinterpret_cast<const char*>(out.data() + at + sizeof head), head.size);
    EXPECT_EQ(head.wrap, text.starts_with("wrap")) << text;
    EXPECT_EQ(head.receivedUs, 1'700'000'000'000'000 + static_cast<std::int64_t>(text.size())) << text;
    EXPECT_EQ(head.sender, IpAddress::FromIpv4(0xC0000207)) << text;
    read.texts.push_back(std::move(text));
    at += sizeof head + head.size;
  }
  return read;
}

std::vector<std::string> Numbered(const std::string& prefix, int from, int to) {
  std::vector<std::string> texts;
  for (int i = from; i <= to; ++i) texts.push_back(prefix + " " + std::to_string(i));
  return texts;
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The segment files, oldest first.
std::vector<fs::path> Segments(const std::string& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".fwdq") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class ForwardDiskQueueTest : public ::testing::Test {
 protected:
  std::unique_ptr<ForwardDiskQueue> Opened(std::uint64_t bound = 1 << 20) {
    auto disk =
        std::make_unique<ForwardDiskQueue>(folder_, bound, [this](const std::string& text) { notes_ += text + "\n"; });
    const platform::Error err = disk->Open();
    EXPECT_TRUE(err.ok()) << err.Describe();
    return disk;
  }

  TempDir tmp_;
  std::string folder_ = tmp_.file("state/forward");
  std::string notes_;
};

// What one queue committed is gone for the next; what it read and did not
// commit, and what it never read, the next reads first, then its own.
TEST_F(ForwardDiskQueueTest, ANewQueueOnTheFolderGoesOnWhereTheLastCommitted) {
  const std::vector<std::string> first = Numbered("first", 1, 6);
  {
    auto disk = Opened();
    ASSERT_TRUE(disk->Append(Messages({first.begin(), first.begin() + 3})).ok());
    ASSERT_TRUE(disk->Append(Messages({"wrap first 4", "first 5", "first 6"})).ok());
    std::vector<unsigned char> out;
    std::vector<ForwardDiskQueue::Position> ends;
    ASSERT_EQ(disk->Read(out, 1, ends), 1u);  // the first always, however small the bytes allowed
    ASSERT_EQ(disk->Read(out, 14, ends), 2u);
    ASSERT_TRUE(disk->Commit(ends[1]).ok());
  }
  struct stat st {};
  ASSERT_EQ(stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const fs::path& file : Segments(folder_)) {
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }

  const std::vector<std::string> second = Numbered("second", 1, 3);
  {
    auto disk = Opened();
    EXPECT_NE(notes_.find("left by an earlier run: sent first"), std::string::npos) << notes_;
    ASSERT_TRUE(disk->Append(Messages(second)).ok());
    const Read read = ReadAll(*disk);
    EXPECT_EQ(read.texts, Joined({"first 3", "wrap first 4", "first 5", "first 6"}, second));
    // All gone: no file is left behind.
    ASSERT_TRUE(disk->Commit(read.ends.back()).ok());
    EXPECT_TRUE(disk->empty());
    EXPECT_EQ(disk->bytes(), 0u);
  }
  EXPECT_TRUE(Segments(folder_).empty());
}

// Messages a transport held when its connection broke go back in front of
// what reached the disk after them; reading starts over at the front.
TEST_F(ForwardDiskQueueTest, MessagesPutBackComeFirstAlsoForTheNextQueue) {
  {
    auto disk = Opened();
    ASSERT_TRUE(disk->Append(Messages(Numbered("disk", 1, 3))).ok());
    std::vector<unsigned char> out;
    std::vector<ForwardDiskQueue::Position> ends;
    ASSERT_EQ(disk->Read(out, 1000, ends), 3u);
    ASSERT_TRUE(disk->Commit(ends[0]).ok());
    ASSERT_TRUE(disk->Prepend(Messages({"back 1", "back 2"})).ok());
    EXPECT_EQ(ReadAll(*disk).texts, (std::vector<std::string>{"back 1", "back 2", "disk 2", "disk 3"}));
  }
  auto disk = Opened();
  EXPECT_EQ(ReadAll(*disk).texts, (std::vector<std::string>{"back 1", "back 2", "disk 2", "disk 3"}));
}

// A crash can leave a segment's last record cut short, or bytes that are no
// record: the rest of that segment is skipped and said, the next segment
// is read as ever.
TEST_F(ForwardDiskQueueTest, DamageEndsItsSegmentAndIsSaid) {
  const struct {
    const char* name;
    bool cut;  // cut short, or a byte of the last message changed
  } cases[] = {{"CutShort", true}, {"ChangedByte", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    notes_.clear();
    {
      auto disk = Opened();
      ASSERT_TRUE(disk->Append(Messages(Numbered("torn", 1, 3))).ok());
    }
    const fs::path torn = Segments(folder_).back();
    if (c.cut) {
      fs::resize_file(torn, fs::file_size(torn) - 2);
    } else {
      const int fd = open(torn.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, "X", 1, static_cast<off_t>(fs::file_size(torn) - 1)), 1);
      close(fd);
    }
    {
      auto disk = Opened();
      ASSERT_TRUE(disk->Append(Messages({"after"})).ok());
      EXPECT_EQ(ReadAll(*disk).texts, (std::vector<std::string>{"torn 1", "torn 2", "after"}));
    }
    EXPECT_NE(notes_.find(torn.string() + " unreadable at offset "), std::string::npos) << notes_;
    EXPECT_NE(notes_.find(c.cut ? "(cut short)" : "(check failed)"), std::string::npos) << notes_;
  }
}

// The bound counts the records' bytes not gone yet; a commit gives room back.
TEST_F(ForwardDiskQueueTest, TheBoundCountsWhatIsNotGone) {
  constexpr std::uint64_t kBound = 3 * (ForwardDiskQueue::kRecordHead + 10);
  auto disk = Opened(kBound);
  EXPECT_EQ(disk->Room(), kBound);
  ASSERT_TRUE(disk->Append(Messages({"0123456789", "0123456789"})).ok());
  EXPECT_EQ(disk->bytes(), 2 * (ForwardDiskQueue::kRecordHead + 10));
  EXPECT_EQ(disk->Room(), ForwardDiskQueue::kRecordHead + 10);
  std::vector<unsigned char> out;
  std::vector<ForwardDiskQueue::Position> ends;
  ASSERT_EQ(disk->Read(out, 1000, ends), 2u);
  ASSERT_TRUE(disk->Commit(ends[0]).ok());
  EXPECT_EQ(disk->Room(), 2 * (ForwardDiskQueue::kRecordHead + 10));
  // Read again from the last commit.
  disk->Rewind();
  EXPECT_EQ(ReadAll(*disk).texts, std::vector<std::string>{"0123456789"});
}

// The folder must be this user's own, closed to others, no link, and no
// other queue's.
TEST_F(ForwardDiskQueueTest, AFolderOthersMayEnterOrALinkIsRefused) {
  const std::string elsewhere = tmp_.file("elsewhere");
  fs::create_directories(elsewhere);
  ASSERT_EQ(chmod(elsewhere.c_str(), 0700), 0);
  fs::create_directories(tmp_.file("state"));
  fs::create_directory_symlink(elsewhere, folder_);
  ForwardDiskQueue linked(folder_, 1 << 20, nullptr);
  EXPECT_EQ(linked.Open().code(), ENOTDIR);
  EXPECT_FALSE(linked.Append(Messages({"never"})).ok());
  EXPECT_TRUE(Segments(elsewhere).empty());

  fs::remove(folder_);
  fs::create_directory(folder_);
  ASSERT_EQ(chmod(folder_.c_str(), 0750), 0);
  ForwardDiskQueue open(folder_, 1 << 20, nullptr);
  EXPECT_EQ(open.Open().code(), EPERM);

  // One queue a folder at a time; the next may have it once the first is gone.
  ASSERT_EQ(chmod(folder_.c_str(), 0700), 0);
  auto first = Opened();
  ForwardDiskQueue second(folder_, 1 << 20, nullptr);
  EXPECT_EQ(second.Open().code(), EWOULDBLOCK);
  first.reset();
  EXPECT_TRUE(second.Open().ok());
}

// Moving messages from memory to disk: whole ones, within the disk's room
// with each record's head counted, the oldest first; they stop counting in
// memory, neither sent nor lost. Past the spill mark Add asks for one
// wake-up, and again only after messages moved.
TEST(ForwardQueueSpillTest, SpillTakesWholeMessagesWithinTheRoomAndCountsThemAsMoved) {
  ForwardQueue queue(1000);
  queue.SetSpillMark(300);
  const std::string hundred(100, 'm');
  const auto add = [&] {
    ForwardQueue::Head head;
    head.size = 100;
    return queue.Add(head, {reinterpret_cast<const unsigned char*>(hundred.data()), hundred.size()});
  };
  EXPECT_EQ(add(), ForwardQueue::Added::QueuedWake);  // the sender waits from the start
  EXPECT_EQ(add(), ForwardQueue::Added::Queued);
  EXPECT_EQ(add(), ForwardQueue::Added::QueuedWake);  // at the mark
  EXPECT_EQ(add(), ForwardQueue::Added::Queued);

  std::vector<unsigned char> out;
  EXPECT_EQ(queue.Spill(out, 139, 40), 0u) << "the first does not fit with its head";
  EXPECT_EQ(add(), ForwardQueue::Added::Queued) << "nothing moved: no second wake-up";
  EXPECT_EQ(queue.Spill(out, 2 * 140 + 139, 40), 2u);
  EXPECT_EQ(out.size(), 2 * (sizeof(ForwardQueue::Head) + 100));
  ForwardQueue::Counts counts = queue.counts();
  EXPECT_EQ(counts.queuedBytes, 300u);
  EXPECT_EQ(counts.sent, 0u);
  EXPECT_EQ(counts.lost, 0u);
  EXPECT_EQ(add(), ForwardQueue::Added::QueuedWake) << "moved, and at the mark again";

  // What a sender took and then put on disk is moved too.
  out.clear();
  ASSERT_EQ(queue.Take(out, 100, false), 1u);
  queue.Moved(1, 100);
  counts = queue.counts();
  EXPECT_EQ(counts.queuedBytes, 300u);
  EXPECT_EQ(counts.lost, 0u);
  EXPECT_EQ(queue.Clear(), 3u);
}

}  // namespace
