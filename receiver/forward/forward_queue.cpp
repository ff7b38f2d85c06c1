/*
 * Keeps received messages in memory, first in, first out, until the sender collects them. Add
 * writes a Head and the bytes at the last chunk's write mark; Take and Spill both go through
 * TakeLocked, which copies them out from the first chunk's read mark and expects its caller to
 * hold the mutex. What Take hands out stays in the totals until Done, while Spill removes it at
 * once.
 */
#include "receiver/forward/forward_queue.h"

#include <algorithm>
#include <cstring>

namespace receiver {

ForwardQueue::Added ForwardQueue::Add(const Head& head, std::span<const unsigned char> message) {
  const std::size_t total = sizeof(Head) + message.size();
  std::lock_guard lock(mutex_);
  // A message that just fills the bound fits: with 900 of 1000 bytes counted, 100 more are queued
  // and 101 are refused.
  if (bytes_ + message.size() > bound_) return Added::Refused;
  // A message is never split over two chunks, so a tail too short for it stays unused.
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().write < total) {
    if (spare_.data != nullptr && spare_.capacity >= total) {
      chunks_.push_back(std::move(spare_));
      spare_ = Chunk{};
    } else {
      Chunk chunk;
      chunk.capacity = std::max(kChunkBytes, total);
      chunk.data = std::make_unique_for_overwrite<unsigned char[]>(chunk.capacity);
      chunks_.push_back(std::move(chunk));
    }
  }
  Chunk& chunk = chunks_.back();
  std::memcpy(chunk.data.get() + chunk.write, &head, sizeof(Head));
  if (!message.empty()) std::memcpy(chunk.data.get() + chunk.write + sizeof(Head), message.data(), message.size());
  chunk.write += total;
  bytes_ += message.size();
  ++messages_;
  ++waiting_;
  // One wake-up serves both reasons, so wakeWanted_ is cleared as well.
  if (spillMark_ != 0 && bytes_ >= spillMark_ && !spillAsked_) {
    spillAsked_ = true;
    wakeWanted_ = false;
    return Added::QueuedWake;
  }
  if (!wakeWanted_) return Added::Queued;
  wakeWanted_ = false;
  return Added::QueuedWake;
}

std::size_t ForwardQueue::TakeLocked(std::vector<unsigned char>& out, std::size_t maxBytes, std::size_t perMessage,
                                     bool first, std::uint64_t& bytes) {
  std::size_t taken = 0;
  bytes = 0;
  while (!chunks_.empty()) {
    Chunk& chunk = chunks_.front();
    if (chunk.read == chunk.write) {
      // Emptied: kept for reuse unless it is the one being filled.
      if (chunks_.size() == 1) break;
      chunk.read = chunk.write = 0;
      if (chunk.capacity == kChunkBytes) spare_ = std::move(chunk);
      chunks_.pop_front();
      continue;
    }
    Head head;
    std::memcpy(&head, chunk.data.get() + chunk.read, sizeof(Head));
    // Includes this message's own extra: with 2 taken, 300 bytes so far, a perMessage of 10 and a
    // size of 100, that is 300 + 100 + 30 = 430.
    const std::uint64_t more = bytes + head.size + (taken + 1) * perMessage;
    if ((taken > 0 || !first) && more > maxBytes) break;
    const std::size_t total = sizeof(Head) + head.size;
    out.insert(out.end(), chunk.data.get() + chunk.read, chunk.data.get() + chunk.read + total);
    chunk.read += total;
    bytes += head.size;
    ++taken;
  }
  // The last chunk stays in place; rewinding it gives Add its whole capacity again.
  if (chunks_.size() == 1 && chunks_.front().read == chunks_.front().write) {
    chunks_.front().read = chunks_.front().write = 0;
  }
  waiting_ -= taken;
  return taken;
}

std::size_t ForwardQueue::Take(std::vector<unsigned char>& out, std::size_t maxBytes, bool wait) {
  std::lock_guard lock(mutex_);
  std::uint64_t bytes = 0;
  const std::size_t taken = TakeLocked(out, maxBytes, 0, true, bytes);
  // Set under the same lock that found nothing waiting, so no Add can slip in between without
  // asking for the wake-up.
  if (taken == 0 && wait) wakeWanted_ = true;
  return taken;
}

std::size_t ForwardQueue::Spill(std::vector<unsigned char>& out, std::size_t room, std::size_t perMessage) {
  std::lock_guard lock(mutex_);
  std::uint64_t bytes = 0;
  const std::size_t taken = TakeLocked(out, room, perMessage, false, bytes);
  messages_ -= taken;
  bytes_ -= bytes;
  // Asked again only after messages moved: a full disk costs no wake-up a message.
  if (taken > 0) spillAsked_ = false;
  if (messages_ == 0) empty_.notify_all();
  return taken;
}

void ForwardQueue::SetSpillMark(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  spillMark_ = bytes;
}

// Reporting more than was taken would wrap the unsigned totals. Of 5 messages with 3 sent, sent_
// grows by 3 and lost_ by 2; Moved passes `counted` as false and changes neither.
void ForwardQueue::Done(std::uint64_t messages, std::uint64_t bytes, std::uint64_t sent, bool counted) {
  std::lock_guard lock(mutex_);
  if (counted) {
    sent_ += sent;
    lost_ += messages - sent;
  }
  messages_ -= messages;
  bytes_ -= bytes;
  if (messages_ == 0) empty_.notify_all();
}

bool ForwardQueue::WaitEmpty(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return empty_.wait_for(lock, limit, [this] { return messages_ == 0; });
}

std::uint64_t ForwardQueue::Clear() {
  std::lock_guard lock(mutex_);
  // Messages taken but not yet Done are included, so no Done may follow for them.
  const std::uint64_t lost = messages_;
  lost_ += lost;
  chunks_.clear();
  bytes_ = messages_ = waiting_ = 0;
  wakeWanted_ = true;
  return lost;
}

ForwardQueue::Counts ForwardQueue::counts() const {
  std::lock_guard lock(mutex_);
  return {bytes_, sent_, lost_};
}

}  // namespace receiver
