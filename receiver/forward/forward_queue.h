// The messages waiting to be forwarded: a bounded queue between the thread
// that receives them (which adds) and the one that sends them (which takes).
//
// Accounting: a message counts with its own bytes (as received; no header
// or framing) from the moment it is added until the sender says it is gone
// (Done): sent, or lost. Messages taken but not yet gone (handed to a socket
// that has not written them out) still count. A message is added only when
// it fits: queued bytes + its size <= the bound; one that does not fit is
// refused whole, and later smaller ones may still fit. So with nothing
// leaving, k messages of s bytes each leave floor(bound / s) queued and
// k - floor(bound / s) refused.
//
// The bytes live in chunks of kChunkBytes (a message longer than that gets
// a chunk of its own), so that adding a message allocates nothing but a new
// chunk now and then; one emptied chunk is kept for reuse. Each message is
// stored behind a small Head, which is not counted.
//
// Waking: Add says when the sender is to be woken (the sender had found the
// queue empty and said it would wait, see Take), so that a sender that keeps
// up costs no wake-up per message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/ip_address.h"

namespace receiver {

class ForwardQueue {
 public:
  static constexpr std::size_t kChunkBytes = 256 * 1024;

  // What is stored ahead of each message's bytes.
  struct Head {
    std::uint32_t size = 0;       // the message's bytes
    bool wrap = false;            // to be sent behind a header
    std::int64_t receivedUs = 0;  // system clock, microseconds since 1970 (for the header)
    IpAddress sender;
  };
  enum class Added { Queued, QueuedWake, Refused };

  explicit ForwardQueue(std::uint64_t bound) : bound_(bound) {}
  ForwardQueue(const ForwardQueue&) = delete;
  ForwardQueue& operator=(const ForwardQueue&) = delete;

  // Adds a message (head.size bytes), unless it does not fit. QueuedWake:
  // the sender waits to be woken.
  Added Add(const Head& head, std::span<const unsigned char> message);

  // The sender: moves waiting messages, each as its Head and its bytes, to
  // the end of `out`: whole ones, the first always, then while their bytes
  // stay within `maxBytes`. Returns how many. When none wait and `wait` is
  // set, the next Add asks for a wake-up. The messages still count until Done.
  std::size_t Take(std::vector<unsigned char>& out, std::size_t maxBytes, bool wait);

  // The sender, to move messages to the disk queue: takes waiting messages
  // as Take does, whole ones while their bytes and `perMessage` more each
  // stay within `room` (none when the first does not fit), and they stop
  // counting at once, neither sent nor lost. Returns how many.
  std::size_t Spill(std::vector<unsigned char>& out, std::size_t room, std::size_t perMessage);
  // From `bytes` counted on, Add asks once for a wake-up (QueuedWake) until
  // a Spill moves messages, so that the sender can move messages to disk before the
  // bound refuses them; 0, as at the start: never.
  void SetSpillMark(std::uint64_t bytes);

  // The sender: `messages` taken messages of `bytes` bytes are gone, `sent`
  // of them sent and the others lost.
  void Done(std::uint64_t messages, std::uint64_t bytes, std::uint64_t sent) { Done(messages, bytes, sent, true); }

  // The sender: `messages` taken messages of `bytes` bytes moved to the disk
  // queue; they stop counting here, neither sent nor lost.
  void Moved(std::uint64_t messages, std::uint64_t bytes) { Done(messages, bytes, messages, false); }

  // Waits up to `limit` for nothing to count; true when nothing does.
  bool WaitEmpty(std::chrono::milliseconds limit);

  // Empties the queue (the sender is no more); returns the messages that
  // counted, which are lost (and counted so).
  std::uint64_t Clear();

  std::uint64_t bound() const { return bound_; }
  // The counts at one moment: bytes counted now, messages sent and lost
  // since the start (by Done and Clear).
  struct Counts {
    std::uint64_t queuedBytes = 0;
    std::uint64_t sent = 0;
    std::uint64_t lost = 0;
  };
  Counts counts() const;

 private:
  struct Chunk {
    std::unique_ptr<unsigned char[]> data;
    std::size_t capacity = 0;
    std::size_t read = 0;
    std::size_t write = 0;
  };

  void Done(std::uint64_t messages, std::uint64_t bytes, std::uint64_t sent, bool counted);

  const std::uint64_t bound_;
  mutable std::mutex mutex_;
  std::condition_variable empty_;
  std::deque<Chunk> chunks_;
  Chunk spare_;
  std::uint64_t bytes_ = 0;     // counted: waiting and taken
  std::uint64_t messages_ = 0;  // counted: waiting and taken
  std::uint64_t waiting_ = 0;   // not taken yet
  std::uint64_t sent_ = 0;
  std::uint64_t lost_ = 0;
  bool wakeWanted_ = true;  // the sender waits for a wake-up
  std::uint64_t spillMark_ = 0;
  bool spillAsked_ = false;

  // Take's walk: moves whole waiting messages to `out` while their bytes and
  // `perMessage` each stay within `maxBytes` (the first always when `first`);
  // `bytes` gets their own bytes.
  std::size_t TakeLocked(std::vector<unsigned char>& out, std::size_t maxBytes, std::size_t perMessage, bool first,
                         std::uint64_t& bytes);
};

}  // namespace receiver
