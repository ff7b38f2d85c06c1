/*
 * Runs what the transports share: connecting and retrying, fetching messages, and keeping the
 * accounts. Begin calls the transport's Connect, which ends in Connected or Fail; Fail starts the
 * retry timer, which leads back to Begin. While connected, Pump calls the transport's Send, which
 * fetches batches with TakeMore; the transport then calls Finish once for each message, in the
 * order taken, and Settle to pass the results on. With a disk queue, Spill moves messages there
 * from memory, and the order of its steps keeps older messages ahead of newer ones.
 */
#include "receiver/forward/forward_worker.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/error_text.h"
#include "common/syslog/forward_error.h"
#include "platform/report.h"
#include "receiver/forward/forward_message.h"

namespace receiver {

namespace {

// How long the sender rests after it found the queue empty before it looks
// a last time and waits to be woken: in a steady flow it then takes many
// messages at each look instead of being woken for each.
constexpr std::chrono::milliseconds kRest{2};

}  // namespace

std::string ErrnoText(int error) { return std::string(platform::WithoutLineBreaks(GetErrorText(error))); }

std::string TargetText(const ForwardOptions& options) {
  using Transport = ForwardOptions::Transport;
  const char* name = options.transport == Transport::Udp ? "udp" : options.transport == Transport::Tcp ? "tcp" : "tls";
  return CollectorText(options.host, options.port) + " (" + name + ")";
}

// Tenths are cut, not rounded, and left out for whole seconds: 2590 ms gives "2.5 s", 3000 ms "3
// s".
std::string Seconds(std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  return std::to_string(ms / 1000) + (ms % 1000 != 0 ? "." + std::to_string(ms % 1000 / 100) : "") + " s";
}

ForwardWorker::ForwardWorker(const ForwardOptions& options, ForwardQueue& queue, Forwarder::Shared& shared, Post note,
                             ForwardDiskQueue* disk)
    : options_(options), queue_(queue), shared_(shared), note_(std::move(note)), disk_(disk) {
  if (disk_ != nullptr) {
    // At least 1, because a mark of 0 would switch the spill wake-ups off.
    queue_.SetSpillMark(std::max<std::uint64_t>(queue_.bound() / 2, 1));
    spill_.setInterval(kSpillInterval);
    connect(&spill_, &QTimer::timeout, this, [this] {
      Spill();
      Pump();
    });
    spill_.start();
  }
  retry_.setSingleShot(true);
  connect(&retry_, &QTimer::timeout, this, [this] { Begin(); });
  rest_.setSingleShot(true);
  rest_.setInterval(kRest);
  connect(&rest_, &QTimer::timeout, this, [this] {
    // Set for this one Pump only: if TakeMore still finds the queue empty, Take arms the wake-up
    // instead of another rest being started.
    restEnded_ = true;
    Pump();
    restEnded_ = false;
  });
}

void ForwardWorker::Begin() {
  // Set before Connect, so that a Fail during it has the last word on the state.
  shared_.state = static_cast<std::uint64_t>(ForwardState::Connecting);
  Connect();
}

void ForwardWorker::Pump() {
  if (!connected_) return;  // the connection's start pumps
  Send();
}

void ForwardWorker::Woken() {
  if (disk_ != nullptr) Spill();
  Pump();
}

void ForwardWorker::Note(const std::string& text) { note_("Forward to " + TargetText(options_) + ": " + text); }

void ForwardWorker::Connected(const std::string& note) {
  connected_ = true;
  wait_ = Forwarder::kFirstWait;
  shared_.error = 0;
  shared_.state = static_cast<std::uint64_t>(ForwardState::Connected);
  Note(note);
}

// Drops the connection and plans the next try. The wait used now is the one noted, and only then
// is it doubled, up to kLongestWait; Connected sets it back to kFirstWait.
void ForwardWorker::Fail(int error, const std::string& why) {
  Drop();
  connected_ = false;
  shared_.error = error;
  shared_.state = static_cast<std::uint64_t>(ForwardState::Waiting);
  Note(why + " " + (error >= kForwardTlsHostMismatch ? ForwardErrorWords(error) : ErrnoText(error)) + "; next try in " +
       Seconds(wait_));
  retry_.start(wait_);
  wait_ = std::min(wait_ * 2, Forwarder::kLongestWait);
}

// Replaces taken_ with the next batch, so the transport must have walked the last one to its end.
// Each message also gets an entry in out_, which Finish later takes off from the front.
bool ForwardWorker::TakeMore(std::size_t maxBytes) {
  taken_.clear();
  takenAt_ = 0;
  const auto record = [this](bool fromDisk) {
    std::size_t i = 0;
    for (std::size_t at = 0; at < taken_.size(); ++i) {
      ForwardQueue::Head head;
      std::memcpy(&head, taken_.data() + at, sizeof head);
      out_.push_back(
          {.fromDisk = fromDisk, .size = head.size, .end = fromDisk ? ends_[i] : ForwardDiskQueue::Position{}});
      at += sizeof head + head.size;
    }
  };
  // The disk goes first, as its messages are older. Since no memory message is taken while out_
  // ends in a disk one, out_ never holds a memory message behind a disk message, and PutBack can
  // put the memory ones ahead of everything on disk without changing the order.
  if (disk_ != nullptr) {
    if (disk_->unread()) {
      ends_.clear();
      if (disk_->Read(taken_, maxBytes, ends_) != 0) {
        record(true);
        return true;
      }
    }
    // Memory's messages are newer than any on disk: they wait for those.
    if (!out_.empty() && out_.back().fromDisk) return false;
  }
  if (queue_.Take(taken_, maxBytes, restEnded_) != 0) {
    record(false);
    // Copies with their Heads, for PutBack to write to disk should the connection break.
    if (disk_ != nullptr) kept_.insert(kept_.end(), taken_.begin(), taken_.end());
    return true;
  }
  if (!restEnded_) rest_.start();
  return false;
}

// Only tallies the oldest message taken, which must exist; nothing reaches the queues before
// Settle. For disk messages the last end position is enough: after three of them, the third's
// covers all.
void ForwardWorker::Finish(bool sent) {
  const Out out = out_.front();
  out_.pop_front();
  if (out.fromDisk) {
    diskDone_ = out.end;
    ++(sent ? diskSent_ : diskLost_);
    return;
  }
  ++doneMessages_;
  doneBytes_ += out.size;
  if (sent) ++doneSent_;
  if (disk_ != nullptr) keptStart_ += sizeof(ForwardQueue::Head) + out.size;
}

void ForwardWorker::Settle() {
  if (doneMessages_ != 0) {
    queue_.Done(doneMessages_, doneBytes_, doneSent_);
    doneMessages_ = doneBytes_ = doneSent_ = 0;
  }
  // Erased only once at least half is done with, so that the bytes left are not moved for each
  // message: of 1000 bytes, 499 stay put and 500 are erased.
  if (keptStart_ != 0 && (keptStart_ >= kept_.size() / 2 || keptStart_ == kept_.size())) {
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(keptStart_));
    keptStart_ = 0;
  }
  if (diskDone_) {
    if (platform::Error err = disk_->Commit(*diskDone_); !err.ok()) {
      Note("disk queue: " + err.Describe() + ": what was sent may be sent again");
    }
    diskDone_.reset();
    shared_.diskSent += diskSent_;
    shared_.diskLost += diskLost_;
    diskSent_ = diskLost_ = 0;
    shared_.diskQueued = disk_->bytes();
  }
}

void ForwardWorker::Spill() {
  if (disk_ == nullptr || diskFailed_) return;
  // Messages taken earlier are older than those still waiting, so they go back to the front of the
  // disk queue before SpillMemory appends the rest.
  if (!connected_) PutBack();
  if (diskFailed_) return;
  // While the disk holds anything, newer messages must go behind it even when connected; otherwise
  // memory is relieved from half its bound on.
  if (!connected_ || !disk_->empty() || queue_.counts().queuedBytes >= queue_.bound() / 2) SpillMemory();
  SyncDisk(false);
}

void ForwardWorker::SpillMemory() {
  constexpr std::size_t kBatch = 1 << 20;
  std::vector<unsigned char> moving;
  for (;;) {
    moving.clear();
    const std::size_t count =
        queue_.Spill(moving, static_cast<std::size_t>(std::min<std::uint64_t>(disk_->Room(), kBatch)),
                     ForwardDiskQueue::kRecordHead);
    if (count == 0) break;
    if (platform::Error err = disk_->Append(moving); !err.ok()) {
      // Spill has stopped counting them in the queue, so this is the only place that can report
      // them lost.
      shared_.diskLost += count;  // out of memory already, and not on disk
      DiskFailed(err);
      break;
    }
    unsynced_ = true;
  }
  shared_.diskQueued = disk_->bytes();
}

void ForwardWorker::PutBack() {
  if (out_.empty()) return;
  // Takes finished messages out of the accounts first, so that kept_ from keptStart_ on matches
  // the memory entries left in out_ and nothing finished is written back.
  Settle();
  std::uint64_t messages = 0;
  std::uint64_t bytes = 0;
  for (const Out& out : out_) {
    if (out.fromDisk) continue;
    ++messages;
    bytes += out.size;
  }
  if (messages != 0) {
    const std::span<const unsigned char> back(kept_.data() + keptStart_, kept_.size() - keptStart_);
    if (platform::Error err = disk_->Prepend(back); !err.ok()) {
      // They stay with the transport for the next connection.
      DiskFailed(err);
      return;
    }
    unsynced_ = true;
    queue_.Moved(messages, bytes);
  }
  disk_->Rewind();
  // The transport's own copies must go, or the next connection would send them as well as those
  // read back from disk.
  Forget();
  out_.clear();
  kept_.clear();
  keptStart_ = 0;
  shared_.diskQueued = disk_->bytes();
}

void ForwardWorker::DiskFailed(const platform::Error& err) {
  diskFailed_ = true;
  shared_.diskOn = false;
  // Stops Add from asking for spills that no longer happen. disk_ itself stays in use, so TakeMore
  // still reads what is on it.
  queue_.SetSpillMark(0);
  shared_.diskError = err.code();
  Note("disk queue: " + err.Describe() + "; from now on messages wait in memory only");
}

void ForwardWorker::SyncDisk(bool now) {
  if (!unsynced_) return;
  const auto at = std::chrono::steady_clock::now();
  if (!now && at - lastSync_ < kSyncInterval) return;
  lastSync_ = at;
  // Cleared before the attempt: a failed Sync is noted once and not tried again until more has
  // been written.
  unsynced_ = false;
  if (platform::Error err = disk_->Sync(); !err.ok()) Note("disk queue: " + err.Describe());
}

// The last save at the end. The timers stop first so that none reconnects, and the connection is
// dropped before PutBack, so no message is finished while it is being put back. PutBack may itself
// fail the disk, hence the second check.
void ForwardWorker::SaveToDisk() {
  if (disk_ == nullptr) return;
  spill_.stop();
  retry_.stop();
  rest_.stop();
  Drop();
  connected_ = false;
  if (!diskFailed_) PutBack();
  if (!diskFailed_) SpillMemory();
  SyncDisk(true);
}

ForwardQueue::Head ForwardWorker::NextHead() const {
  ForwardQueue::Head head;
  // Copied out because a Head follows message bytes of any length and may not be aligned.
  std::memcpy(&head, taken_.data() + takenAt_, sizeof head);
  return head;
}

std::size_t ForwardWorker::Header(const ForwardQueue::Head& head, char* out) {
  if (!head.wrap) return 0;
  const std::chrono::system_clock::time_point when{std::chrono::microseconds(head.receivedUs)};
  return PutForwardHeader(out, when, head.sender);
}

}  // namespace receiver
