#include "receiver/forward/forward_queue.h"

#include <algorithm>
#include <cstring>

namespace receiver {

ForwardQueue::Added ForwardQueue::Add(const Head& head, std::span<const unsigned char> message) {
  const std::size_t total = sizeof(Head) + message.size();
  std::lock_guard lock(mutex_);
  if (bytes_ + message.size() > bound_) return Added::Refused;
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
  if (!wakeWanted_) return Added::Queued;
  wakeWanted_ = false;
  return Added::QueuedWake;
}

std::size_t ForwardQueue::Take(std::vector<unsigned char>& out, std::size_t maxBytes, bool wait) {
  std::lock_guard lock(mutex_);
  std::size_t taken = 0;
  std::size_t bytes = 0;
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
    if (taken > 0 && bytes + head.size > maxBytes) break;
    const std::size_t total = sizeof(Head) + head.size;
    out.insert(out.end(), chunk.data.get() + chunk.read, chunk.data.get() + chunk.read + total);
    chunk.read += total;
    bytes += head.size;
    ++taken;
  }
  if (chunks_.size() == 1 && chunks_.front().read == chunks_.front().write) {
    chunks_.front().read = chunks_.front().write = 0;
  }
  waiting_ -= taken;
  if (taken == 0 && wait) wakeWanted_ = true;
  return taken;
}

void ForwardQueue::Done(std::uint64_t messages, std::uint64_t bytes, std::uint64_t sent) {
  std::lock_guard lock(mutex_);
  sent_ += sent;
  lost_ += messages - sent;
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
