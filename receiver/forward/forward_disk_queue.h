// The part of forwarding's queue that lies on disk: messages the collector
// could not take yet, kept in files of a private folder so that they
// outlast the receiver (a close, a crash) and a queue in memory of bounded
// size. In order: they are read back oldest first, and a message leaves the
// disk only once the sender says it is gone (Commit).
//
// The folder holds segment files named by a sequence number in 16 hex
// digits, "<seq>.fwdq", each read from its head to its end. A segment starts
// with 16 bytes: 8 of kMagic, then the offset up to which its messages are
// gone (rewritten in place at each commit). Then records, one a message:
//   u32 size of the message, u32 check (FNV-1a over the rest of the
//   record), u8 wrap, u8 IPv4, u16 zero, i64 received (microseconds),
//   u32 IPv4 address, 16 bytes IPv6 address, the message's bytes.
// A run never appends to a segment an earlier run left (its end may be torn
// by a crash): its first write starts a new one. A record that is cut short
// or fails its check ends its segment; the rest of it is skipped and said.
// Messages put back in front of all others (Prepend) get a segment numbered
// below the first.
//
// The bound counts the files' bytes that are not gone yet. Only the
// sending thread uses a queue (it is no more than a file owner); bytes()
// may be read from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace receiver {

class ForwardDiskQueue {
 public:
  static constexpr char kMagic[8] = {'V', 'F', 'W', 'D', 'Q', 'U', 'E', '1'};
  static constexpr std::size_t kSegmentHead = 16;
  static constexpr std::size_t kRecordHead = 40;
  // A segment is not grown past this; the next message starts a new one.
  static constexpr std::uint64_t kSegmentBytes = 8 << 20;
  // No message is longer (the listeners cut at 8192 bytes): a larger size is damage.
  static constexpr std::uint32_t kMessageMax = 1 << 20;

  // Where a message ends: its segment and the offset after it.
  struct Position {
    std::uint64_t seq = 0;
    std::uint64_t offset = 0;
  };

  // A line for the trace (damage found, a segment left by an earlier run).
  using Note = std::function<void(const std::string& text)>;

  ForwardDiskQueue(std::string folder, std::uint64_t bound, Note note);
  ForwardDiskQueue(const ForwardDiskQueue&) = delete;
  ForwardDiskQueue& operator=(const ForwardDiskQueue&) = delete;

  // Makes the folder (0700, with its missing parents) and refuses one that
  // is a link, not this user's, or open to others, or that another queue
  // holds (EWOULDBLOCK: a flock on its file "lock"); takes up the segments
  // an earlier run left. After a failure the queue holds nothing and takes
  // nothing.
  platform::Error Open();

  // Room for `bytes` more of records.
  std::uint64_t Room() const { return bound_ > bytes_ ? bound_ - bytes_ : 0; }

  // Appends `count` messages, each a ForwardQueue::Head and its bytes (as
  // ForwardQueue::Take gives them), at the end; the caller keeps to Room().
  // On failure nothing of them stays in the files.
  platform::Error Append(std::span<const unsigned char> messages);
  // Puts messages in front of every other, in a segment of their own; the
  // bound does not refuse them (they were queued already). Reading starts
  // at the front again.
  platform::Error Prepend(std::span<const unsigned char> messages);

  // Reads the next messages that were not read yet into the end of `out`,
  // each as a ForwardQueue::Head and its bytes: the first always, then while
  // their bytes stay within `maxBytes`; `ends` gets where each ends.
  // Returns how many.
  std::size_t Read(std::vector<unsigned char>& out, std::size_t maxBytes, std::vector<Position>& ends);
  // The messages up to `end` are gone: emptied segments are removed.
  platform::Error Commit(Position end);
  // What was read and not committed is read again.
  void Rewind();
  // Writes what was appended through to the disk.
  platform::Error Sync();

  // Nothing left that is not gone, or nothing left to read.
  bool empty() const { return segments_.empty(); }
  bool unread() const;
  // The bytes of the files not gone yet.
  std::uint64_t bytes() const { return bytesShown_.load(std::memory_order_relaxed); }
  std::uint64_t bound() const { return bound_; }
  const std::string& folder() const { return folder_; }

 private:
  struct Segment {
    std::uint64_t seq = 0;
    std::uint64_t size = 0;  // the file's valid bytes
    std::uint64_t gone = kSegmentHead;
    platform::UniqueFd fd;  // opened when needed
    bool dirty = false;     // written since the last Sync
  };

  std::string PathOf(std::uint64_t seq) const;
  platform::Error FdOf(Segment& segment);
  platform::Error NewSegment(std::uint64_t seq, Segment& made);
  platform::Error WriteRecords(Segment& segment, std::span<const unsigned char> messages, std::uint64_t& written);
  void Count(std::int64_t delta);
  // Removes the first segment's file and forgets it.
  platform::Error DropFront();

  const std::string folder_;
  const std::uint64_t bound_;
  Note note_;
  bool open_ = false;
  std::deque<Segment> segments_;
  bool tailIsOurs_ = false;  // the last segment was started by this run
  std::uint64_t lastSeq_ = 0;
  std::size_t readIndex_ = 0;
  std::uint64_t readOffset_ = kSegmentHead;
  std::uint64_t bytes_ = 0;
  std::atomic<std::uint64_t> bytesShown_{0};
  bool folderDirty_ = false;  // a segment was made since the last Sync
  platform::UniqueFd folderFd_;
  platform::UniqueFd lock_;  // "lock" in the folder, held (flock) while open
};

}  // namespace receiver
