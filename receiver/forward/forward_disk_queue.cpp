/*
 * Keeps forwarded messages in numbered segment files and reads them back in number order. Open
 * locks the folder and takes up what an earlier run left; until it succeeds, Append and Prepend
 * refuse. Append writes to the last segment, Prepend to a new first one. The read position
 * (readIndex_, readOffset_) runs ahead of each segment's gone offset: Read moves it and reports
 * where each message ends, Commit takes such an end, advances gone and removes emptied files, and
 * Rewind returns to the first message not gone. bytes_ follows these steps and determines Room.
 */
#include "receiver/forward/forward_disk_queue.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_places.h"
#include "platform/append_file.h"
#include "platform/checked_open.h"
#include "platform/fnv1a.h"
#include "platform/mapped_file.h"
#include "receiver/forward/forward_queue.h"

namespace receiver {

namespace {

// The first segment of an empty folder: room below it for the segments
// that messages put back get.
constexpr std::uint64_t kFirstSeq = std::uint64_t{1} << 40;
constexpr char kSuffix[] = ".fwdq";

// A record's check: the low half of the FNV-1a of its head (less the check
// itself) and its message.
std::uint32_t RecordCheck(const unsigned char* head, std::size_t headSize, const unsigned char* message,
                          std::size_t size) {
  const auto text = [](const unsigned char* data, std::size_t n) {
    return std::string_view(reinterpret_cast<const char*>(data), n);
  };
  // The hash of the head is passed on into the hash of the message, so the two need not be joined
  // in one buffer first.
  return static_cast<std::uint32_t>(platform::Fnv1a64(text(message, size), platform::Fnv1a64(text(head, headSize))));
}

// The sequence number of a segment's file name; false for any other name.
bool SeqOfName(const char* name, std::uint64_t& seq) {
  const std::size_t length = std::strlen(name);
  // sizeof counts the suffix's closing zero, so the length wanted is 16 + 6 - 1 = 21 characters.
  if (length != 16 + sizeof kSuffix - 1 || std::strcmp(name + 16, kSuffix) != 0) return false;
  seq = 0;
  for (int i = 0; i < 16; ++i) {
    const char c = name[i];
    // Capital hex digits are refused, because PathOf writes small ones and must give back the very
    // name that was found. For example, 0000010000000000.fwdq gives 2^40, which is kFirstSeq.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    seq = seq << 4 | static_cast<std::uint64_t>(digit);
  }
  return true;
}

platform::Error PwriteAll(const platform::UniqueFd& fd, const unsigned char* data, std::size_t size,
                          std::uint64_t offset, const std::string& path) {
  std::size_t written = 0;
  return platform::WriteAllAt(fd, offset, {reinterpret_cast<const char*>(data), size}, written, path);
}

// Reads exactly `size` bytes; false otherwise, with errno set (0 for the file's end).
bool PreadAll(const platform::UniqueFd& fd, unsigned char* data, std::size_t size, std::uint64_t offset) {
  std::size_t read = 0;
  const platform::Error err = platform::ReadFullyAt(fd, offset, {reinterpret_cast<char*>(data), size}, read, {});
  errno = err.ok() ? 0 : err.code();
  return err.ok() && read == size;
}

// Put and Get move the caller's pointer past the field, so a record is written and read by a plain
// run of calls in the same order. Fields are in the machine's own byte order, and memcpy lets them
// lie at any alignment.
template <typename T>
void Put(unsigned char*& at, T value) {
  std::memcpy(at, &value, sizeof value);
  at += sizeof value;
}
template <typename T>
T Get(const unsigned char*& at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}

}  // namespace

ForwardDiskQueue::ForwardDiskQueue(std::string folder, std::uint64_t bound, Note note)
    : folder_(std::move(folder)), bound_(bound), note_(std::move(note)) {
  // Calling an empty std::function throws, so a missing note becomes one that does nothing and
  // later calls need no test.
  if (!note_) note_ = [](const std::string&) {};
}

std::string ForwardDiskQueue::PathOf(std::uint64_t seq) const {
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(seq));
  return folder_ + "/" + name + kSuffix;
}

platform::Error ForwardDiskQueue::Open() {
  if (platform::Error err = places::MakePrivateFolders(folder_); !err.ok()) return err;
  struct stat st {};
  // lstat: a link planted at the name must not lead the messages elsewhere.
  if (lstat(folder_.c_str(), &st) != 0) return platform::Error::FromErrno("lstat", folder_);
  if (!S_ISDIR(st.st_mode)) return platform::Error(ENOTDIR, "lstat", folder_);
  // Any group or other permission bit refuses the folder: 0700 passes, 0750 does not.
  if (st.st_uid != geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return platform::Error(EPERM, "lstat", folder_);
  }
  // Stays open after Open, since Sync needs it to flush the folder's entries.
  folderFd_.reset(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folderFd_.valid()) return platform::Error::FromErrno("open", folder_);
  // One queue a folder: a second receiver (one taking over) keeps to memory.
  const std::string lockPath = folder_ + "/lock";
  if (platform::Error err = platform::OpenOwnFile(lockPath, O_RDWR | O_CREAT, 0600, lock_); !err.ok()) return err;
  // The lock lasts as long as lock_ stays open. LOCK_NB makes a folder already held fail at once
  // instead of blocking the caller.
  if (flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    const platform::Error err = platform::Error::FromErrno("flock", lockPath);
    lock_.reset();
    return err;
  }

  std::vector<std::uint64_t> seqs;
  {
    DIR* dir = opendir(folder_.c_str());
    if (dir == nullptr) return platform::Error::FromErrno("opendir", folder_);
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before the loop and saved before closedir can change it.
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
      std::uint64_t seq = 0;
      if (SeqOfName(entry->d_name, seq)) seqs.push_back(seq);
    }
    const int readError = errno;
    closedir(dir);
    if (readError != 0) return platform::Error(readError, "readdir", folder_);
  }
  // readdir gives names in no set order; ascending sequence numbers are the order in which the
  // messages are to be sent.
  std::sort(seqs.begin(), seqs.end());
  for (const std::uint64_t seq : seqs) {
    Segment segment;
    segment.seq = seq;
    const std::string path = PathOf(seq);
    if (platform::Error err = platform::OpenOwnFile(path, O_RDWR, 0600, segment.fd); !err.ok()) return err;
    struct stat file {};
    if (fstat(segment.fd.get(), &file) != 0) return platform::Error::FromErrno("fstat", path);
    segment.size = static_cast<std::uint64_t>(file.st_size);
    unsigned char head[kSegmentHead];
    if (segment.size < kSegmentHead || !PreadAll(segment.fd, head, sizeof head, 0) ||
        std::memcmp(head, kMagic, sizeof kMagic) != 0) {
      // Cut before its head was written (a crash at its start), or not ours.
      note_("disk queue: " + path + " holds no messages: removed");
      if (unlink(path.c_str()) != 0) return platform::Error::FromErrno("unlink", path);
      continue;
    }
    std::uint64_t gone = 0;
    std::memcpy(&gone, head + sizeof kMagic, sizeof gone);
    // An offset that cannot be: read it all again (twice rather than never).
    segment.gone = gone >= kSegmentHead && gone <= segment.size ? gone : kSegmentHead;
    // Everything in this file was committed by the earlier run, so just the file itself is left to
    // remove.
    if (segment.gone == segment.size) {
      if (unlink(path.c_str()) != 0) return platform::Error::FromErrno("unlink", path);
      continue;
    }
    segment.fd.reset();  // opened again when it is read
    bytes_ += segment.size - segment.gone;
    segments_.push_back(std::move(segment));
  }
  // Append numbers a new segment lastSeq_ + 1, so in an empty folder the first one gets exactly
  // kFirstSeq.
  lastSeq_ = segments_.empty() ? kFirstSeq - 1 : segments_.back().seq;
  readIndex_ = 0;
  readOffset_ = segments_.empty() ? kSegmentHead : segments_.front().gone;
  bytesShown_ = bytes_;
  // Set last, so a return on any error above leaves Append and Prepend refusing.
  open_ = true;
  if (!segments_.empty()) {
    note_("disk queue: " + std::to_string(bytes_) + " bytes in " + std::to_string(segments_.size()) +
          " files left by an earlier run: sent first");
  }
  return platform::Error();
}

// bytes_ belongs to the sending thread, and bytesShown_ is its copy for other threads. Relaxed
// order is enough, as the number stands alone and guards no other data.
void ForwardDiskQueue::Count(std::int64_t delta) {
  bytes_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(bytes_) + delta);
  bytesShown_.store(bytes_, std::memory_order_relaxed);
}

// Opens a segment's file on first use, so a long backlog does not hold a descriptor for each of
// its files.
platform::Error ForwardDiskQueue::FdOf(Segment& segment) {
  if (segment.fd.valid()) return platform::Error();
  return platform::OpenOwnFile(PathOf(segment.seq), O_RDWR, 0600, segment.fd);
}

platform::Error ForwardDiskQueue::NewSegment(std::uint64_t seq, Segment& made) {
  made.seq = seq;
  const std::string path = PathOf(seq);
  // O_EXCL makes a name that already exists an error, so the messages of an existing file are not
  // overwritten.
  if (platform::Error err = platform::OpenOwnFile(path, O_RDWR | O_CREAT | O_EXCL, 0600, made.fd); !err.ok()) {
    return err;
  }
  unsigned char head[kSegmentHead];
  std::memcpy(head, kMagic, sizeof kMagic);
  const std::uint64_t gone = kSegmentHead;
  std::memcpy(head + sizeof kMagic, &gone, sizeof gone);
  if (platform::Error err = PwriteAll(made.fd, head, sizeof head, 0, path); !err.ok()) {
    unlink(path.c_str());
    return err;
  }
  made.size = kSegmentHead;
  made.gone = kSegmentHead;
  made.dirty = true;
  // A new file needs two flushes, its contents and its name in the folder; the two flags have Sync
  // do both.
  folderDirty_ = true;
  return platform::Error();
}

platform::Error ForwardDiskQueue::WriteRecords(Segment& segment, std::span<const unsigned char> messages,
                                               std::uint64_t& written) {
  written = 0;
  std::vector<unsigned char> records;
  records.reserve(messages.size() + messages.size() / 4);
  // The input must be whole messages, each a Head followed by head.size bytes; the lengths are
  // used as they stand, without a test against the end of the span.
  for (std::size_t at = 0; at < messages.size();) {
    ForwardQueue::Head head;
    std::memcpy(&head, messages.data() + at, sizeof head);
    const unsigned char* bytes = messages.data() + at + sizeof head;
    at += sizeof head + head.size;
    unsigned char record[kRecordHead];
    unsigned char* put = record;
    // The order and widths here must match the Get calls in Read: 4 + 4 + 1 + 1 + 2 + 8 + 4 + 16 =
    // 40 bytes, which is kRecordHead.
    Put<std::uint32_t>(put, head.size);
    Put<std::uint32_t>(put, 0);  // the check, below
    Put<std::uint8_t>(put, head.wrap ? 1 : 0);
    Put<std::uint8_t>(put, head.sender.IsIpv4() ? 1 : 0);
    Put<std::uint16_t>(put, 0);
    Put<std::int64_t>(put, head.receivedUs);
    Put<std::uint32_t>(put, head.sender.Ipv4());
    std::memcpy(put, head.sender.Ipv6().data(), 16);
    // The check covers the record's head from byte 8 on and then the message. The size and the
    // check itself, bytes 0 to 7, are left out, and Read must hash the same range.
    const std::uint32_t check = RecordCheck(record + 8, kRecordHead - 8, bytes, head.size);
    std::memcpy(record + 4, &check, sizeof check);
    records.insert(records.end(), record, record + kRecordHead);
    records.insert(records.end(), bytes, bytes + head.size);
  }
  if (platform::Error err = FdOf(segment); !err.ok()) return err;
  const std::string path = PathOf(segment.seq);
  // The write starts at segment.size, which grows only after all records are in. On failure it is
  // still the old end, so it serves as the length to cut back to.
  if (platform::Error err = PwriteAll(segment.fd, records.data(), records.size(), segment.size, path); !err.ok()) {
    // What reached the file is taken back: no torn record stays behind.
    if (ftruncate(segment.fd.get(), static_cast<off_t>(segment.size)) != 0) {
      note_("disk queue: " + path + " cannot be cut back after a failed write: " + std::strerror(errno));
    }
    return err;
  }
  segment.size += records.size();
  segment.dirty = true;
  written = records.size();
  return platform::Error();
}

platform::Error ForwardDiskQueue::Append(std::span<const unsigned char> messages) {
  if (!open_) return platform::Error(EBADF, "write", folder_);
  if (messages.empty()) return platform::Error();
  // The size is tested before the write and a batch is not split, so a segment just under
  // kSegmentBytes still takes one whole batch and may end somewhat above it.
  if (segments_.empty() || !tailIsOurs_ || segments_.back().size >= kSegmentBytes) {
    Segment made;
    if (platform::Error err = NewSegment(lastSeq_ + 1, made); !err.ok()) return err;
    lastSeq_ = made.seq;
    segments_.push_back(std::move(made));
    tailIsOurs_ = true;
  }
  std::uint64_t written = 0;
  platform::Error err = WriteRecords(segments_.back(), messages, written);
  // WriteRecords leaves written at 0 when it fails, so the count then stays as it was.
  Count(static_cast<std::int64_t>(written));
  return err;
}

platform::Error ForwardDiskQueue::Prepend(std::span<const unsigned char> messages) {
  if (!open_) return platform::Error(EBADF, "write", folder_);
  if (messages.empty()) return platform::Error();
  // With nothing queued the front and the end are the same place, so a plain append will do.
  if (segments_.empty()) return Append(messages);
  Segment made;
  // One below the first number, so a later run's sort also puts these messages first: with 2^40 in
  // front, this segment gets 2^40 - 1. Starting at kFirstSeq leaves the numbers below it for this.
  if (platform::Error err = NewSegment(segments_.front().seq - 1, made); !err.ok()) return err;
  std::uint64_t written = 0;
  if (platform::Error err = WriteRecords(made, messages, written); !err.ok()) {
    unlink(PathOf(made.seq).c_str());
    return err;
  }
  Count(static_cast<std::int64_t>(written));
  segments_.push_front(std::move(made));
  // The new front shifts every segment's index by one, so the old read position no longer fits.
  // Messages read but not committed will be read again after these.
  Rewind();
  return platform::Error();
}

// A segment after the one being read counts as unread without a look inside; in the last one the
// offset decides.
bool ForwardDiskQueue::unread() const {
  if (readIndex_ >= segments_.size()) return false;
  return readIndex_ + 1 < segments_.size() || readOffset_ < segments_[readIndex_].size;
}

std::size_t ForwardDiskQueue::Read(std::vector<unsigned char>& out, std::size_t maxBytes, std::vector<Position>& ends) {
  std::size_t taken = 0;
  std::size_t bytes = 0;
  while (readIndex_ < segments_.size()) {
    Segment& segment = segments_[readIndex_];
    if (readOffset_ >= segment.size) {
      if (readIndex_ + 1 == segments_.size()) break;  // the last: more may come
      // A segment with unflushed writes keeps its descriptor, because Sync passes over segments
      // whose file is closed.
      if (!segment.dirty) segment.fd.reset();
      ++readIndex_;
      readOffset_ = segments_[readIndex_].gone;
      continue;
    }
    // The rest of a segment that cannot be read is skipped, and said.
    const auto damaged = [&](const std::string& why) {
      note_("disk queue: " + PathOf(segment.seq) + " unreadable at offset " + std::to_string(readOffset_) + " (" + why +
            "): its last " + std::to_string(segment.size - readOffset_) + " bytes are skipped");
      Count(-static_cast<std::int64_t>(segment.size - readOffset_));
      // Ending the segment here makes the next turn of the loop see it as fully read and go on to
      // the following one.
      segment.size = readOffset_;
    };
    if (platform::Error err = FdOf(segment); !err.ok()) {
      damaged(err.Describe());
      continue;
    }
    unsigned char record[kRecordHead];
    if (segment.size - readOffset_ < kRecordHead || !PreadAll(segment.fd, record, sizeof record, readOffset_)) {
      damaged(errno != 0 ? std::strerror(errno) : "cut short");
      continue;
    }
    const unsigned char* get = record;
    const auto size = Get<std::uint32_t>(get);
    const auto check = Get<std::uint32_t>(get);
    // At least kRecordHead bytes are known to remain, so the unsigned subtraction cannot wrap.
    // With 100 bytes left and a size of 70, 60 < 70 means the record is cut short.
    if (size > kMessageMax || segment.size - readOffset_ - kRecordHead < size) {
      damaged("cut short");
      continue;
    }
    // Leaves readOffset_ before this record, so the next call begins with it. Only message bytes
    // count: with maxBytes 65536 and 60000 taken, a message of 8000 has to wait. The first message
    // passes at any size, or a small limit would stop reading for good.
    if (taken > 0 && bytes + size > maxBytes) break;
    ForwardQueue::Head head;
    head.size = size;
    head.wrap = Get<std::uint8_t>(get) != 0;
    const bool ipv4 = Get<std::uint8_t>(get) != 0;
    get += 2;
    head.receivedUs = Get<std::int64_t>(get);
    const auto v4 = Get<std::uint32_t>(get);
    std::array<unsigned char, 16> v6{};
    std::memcpy(v6.data(), get, 16);
    head.sender = ipv4 ? IpAddress::FromIpv4(v4) : IpAddress::FromIpv6(v6);
    const std::size_t start = out.size();
    // The message is read straight into out; if reading or the check fails, out is cut back to
    // start, so the caller sees no part of it.
    out.resize(start + sizeof head + size);
    std::memcpy(out.data() + start, &head, sizeof head);
    unsigned char* message = out.data() + start + sizeof head;
    const bool read = size == 0 || PreadAll(segment.fd, message, size, readOffset_ + kRecordHead);
    if (!read || RecordCheck(record + 8, kRecordHead - 8, message, size) != check) {
      out.resize(start);
      damaged(!read && errno != 0 ? std::strerror(errno) : "check failed");
      continue;
    }
    // Moved only once the record has passed its check. A first message of 100 bytes ends at 16 +
    // 40 + 100 = 156, and that offset is what Commit later takes.
    readOffset_ += kRecordHead + size;
    ends.push_back({segment.seq, readOffset_});
    bytes += size;
    ++taken;
  }
  return taken;
}

platform::Error ForwardDiskQueue::DropFront() {
  const std::string path = PathOf(segments_.front().seq);
  Count(-static_cast<std::int64_t>(segments_.front().size - segments_.front().gone));
  // No segment remains that this run may append to, so the next Append starts a new file.
  if (segments_.size() == 1) tailIsOurs_ = false;
  segments_.pop_front();
  // Removing the first segment moves the others down by one. If it was the one being read, reading
  // goes on at the new front's first message not gone.
  if (readIndex_ > 0) {
    --readIndex_;
  } else {
    readOffset_ = segments_.empty() ? kSegmentHead : segments_.front().gone;
  }
  // A file that is already missing is the result wanted, so ENOENT is no error.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return platform::Error::FromErrno("unlink", path);
  return platform::Error();
}

platform::Error ForwardDiskQueue::Commit(Position end) {
  platform::Error first;
  // Segments are read in order, so an end in a later segment means that all messages of the
  // earlier ones are done with. The first error is kept while the removal goes on.
  while (!segments_.empty() && segments_.front().seq < end.seq) {
    if (platform::Error err = DropFront(); !err.ok() && first.ok()) first = err;
  }
  if (segments_.empty() || segments_.front().seq != end.seq) return first;
  Segment& front = segments_.front();
  // This end was committed before; going back would count its bytes twice.
  if (end.offset <= front.gone) return first;
  // With gone at 16 and an end at 156, the count falls by 140: the record's head is counted along
  // with its message.
  Count(-static_cast<std::int64_t>(std::min(end.offset, front.size) - front.gone));
  front.gone = std::min(end.offset, front.size);
  if (front.gone >= front.size && (segments_.size() > 1 || readOffset_ >= front.size)) {
    // Emptied: the file goes; the next message starts a new one.
    front.gone = front.size;
    // gone now equals size, so DropFront subtracts 0; these bytes were already counted off above.
    if (platform::Error err = DropFront(); !err.ok() && first.ok()) first = err;
    return first;
  }
  if (platform::Error err = FdOf(front); !err.ok()) return first.ok() ? err : first;
  const std::uint64_t gone = front.gone;
  // Overwrites just the 8-byte offset behind kMagic. Should this write be lost, the file holds a
  // smaller offset and the next run sends some messages twice rather than leaving any out.
  platform::Error err =
      PwriteAll(front.fd, reinterpret_cast<const unsigned char*>(&gone), sizeof gone, sizeof kMagic, PathOf(front.seq));
  return first.ok() ? err : first;
}

void ForwardDiskQueue::Rewind() {
  readIndex_ = 0;
  readOffset_ = segments_.empty() ? kSegmentHead : segments_.front().gone;
}

platform::Error ForwardDiskQueue::Sync() {
  platform::Error first;
  for (Segment& segment : segments_) {
    if (!segment.dirty || !segment.fd.valid()) continue;
    segment.dirty = false;
    if (fdatasync(segment.fd.get()) != 0 && first.ok())
      first = platform::Error::FromErrno("fdatasync", PathOf(segment.seq));
  }
  // fdatasync on a file does not make its name in the folder durable; that takes an fsync of the
  // folder itself.
  if (folderDirty_ && folderFd_.valid()) {
    folderDirty_ = false;
    if (fsync(folderFd_.get()) != 0 && first.ok()) first = platform::Error::FromErrno("fsync", folder_);
  }
  return first;
}

}  // namespace receiver
