// The sending side of forwarding (Forwarder), on the forwarder's own thread:
// it takes messages from the queue and sends them to the collector, and
// publishes its state and error in the shared atomics. What every transport
// does alike is here: taking from the queue (with a short rest before it
// waits to be woken), the header of a message that is to have one, and the
// wait before the next try after a failure (kFirstWait, doubling up to
// kLongestWait, back to the first after a success). How a transport
// connects and sends is its own: datagrams (forward_datagrams.cpp) or a
// stream, TCP or TLS (forward_stream.cpp).
//
// With a disk queue (ForwardDiskQueue), the worker also moves messages
// from memory to disk: every kSpillInterval, and when the queue in memory
// passes half its bound, it moves what waits there to the disk's end while
// the collector is away, while the disk holds anything, or while memory is
// half full; the disk is synced at most once a kSyncInterval. Messages are
// taken from the disk first, and from memory only once nothing taken from
// the disk is still out, so that they go in order: every message on disk
// is older than every one in memory. While the collector is away, what a
// transport holds for the next connection goes back to the disk's front.
//
// Threads: made, used and destroyed on the sending thread, which runs its
// Qt event loop. It meets the main thread only in the queue, the shared
// atomics and the notes it posts.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QSslConfiguration>
#include <QTimer>

#include "receiver/forward/forward_disk_queue.h"
#include "receiver/forward/forward_options.h"
#include "receiver/forward/forward_queue.h"
#include "receiver/forward/forwarder.h"

namespace receiver {

class ForwardWorker : public QObject {
 public:
  // Hands a note for the trace to the main thread.
  using Post = std::function<void(std::string text)>;

  // Looks the collector up and connects (UDP: opens the socket).
  void Begin();
  // Sends what there is to send and may be sent now.
  void Pump();
  // The wake-up: new messages, or the queue in memory half full.
  void Woken();
  // Posts "Forward to <target>: <text>".
  void Note(const std::string& text);
  // The close, with a disk queue: the connection goes, and every message
  // still queued goes to disk (the transport's first, then memory's) as far
  // as the disk's bound allows; then the disk is synced.
  void SaveToDisk();

  static constexpr std::chrono::milliseconds kSpillInterval{200};
  static constexpr std::chrono::milliseconds kSyncInterval{1'000};

 protected:
  ForwardWorker(const ForwardOptions& options, ForwardQueue& queue, Forwarder::Shared& shared, Post note,
                ForwardDiskQueue* disk);

  // The transport's part. Connect tries a connection, which ends in
  // Connected or Fail; Send sends what it can while connected_; Drop lets go
  // of the connection and of what only it had.
  virtual void Connect() = 0;
  virtual void Send() = 0;
  virtual void Drop() = 0;
  // Forgets every message taken and not finished (they went back to the
  // disk queue); only while not connected.
  virtual void Forget() = 0;

  // The connection stands: the next failure waits kFirstWait again.
  void Connected(const std::string& note);
  // The try failed or the connection broke: wait, then try again. Messages
  // wait meanwhile.
  void Fail(int error, const std::string& why);
  // A short rest, after which the worker pumps again.
  void Rest() { rest_.start(); }

  // Takes the next messages (from the disk queue first) into taken_; false
  // when none wait (then a rest begins, or, after one, the wait for a
  // wake-up), or when the next would have to come from memory while some
  // from the disk are still out.
  bool TakeMore(std::size_t maxBytes);
  // The oldest message taken and not finished is gone: `sent`, or lost.
  // Settle hands what was finished on to the queues and the counters.
  void Finish(bool sent);
  void Settle();
  // The next taken message: its head, and its bytes after it.
  ForwardQueue::Head NextHead() const;
  const unsigned char* NextBytes() const { return taken_.data() + takenAt_ + sizeof(ForwardQueue::Head); }
  // The header of a message that is to have one; 0 bytes for one that is not.
  static std::size_t Header(const ForwardQueue::Head& head, char* out);

  const ForwardOptions options_;
  ForwardQueue& queue_;
  Forwarder::Shared& shared_;
  bool connected_ = false;
  // Messages taken from the queue and not yet handled: heads and bytes.
  std::vector<unsigned char> taken_;
  std::size_t takenAt_ = 0;

 private:
  // Where a message taken and not finished came from, in the order taken.
  struct Out {
    bool fromDisk = false;
    std::uint32_t size = 0;
    ForwardDiskQueue::Position end{};  // from the disk: where it ends there
  };
  void Spill();
  // Moves what waits in memory to the disk's end, as the disk's bound allows.
  void SpillMemory();
  // While not connected: what the transport holds goes back to the disk.
  void PutBack();
  void DiskFailed(const platform::Error& err);
  void SyncDisk(bool now);

  Post note_;
  ForwardDiskQueue* const disk_;  // null: memory only
  bool diskFailed_ = false;       // takes no more messages
  std::deque<Out> out_;
  // The heads and bytes of out_'s messages from memory, from keptStart_:
  // what goes back to disk.
  std::vector<unsigned char> kept_;
  std::size_t keptStart_ = 0;
  std::vector<ForwardDiskQueue::Position> ends_;
  // Finished, not settled yet.
  std::uint64_t doneMessages_ = 0, doneBytes_ = 0, doneSent_ = 0;
  std::uint64_t diskSent_ = 0, diskLost_ = 0;
  std::optional<ForwardDiskQueue::Position> diskDone_;
  bool unsynced_ = false;
  std::chrono::steady_clock::time_point lastSync_{};
  QTimer spill_;
  QTimer retry_;
  QTimer rest_;
  bool restEnded_ = false;
  std::chrono::milliseconds wait_ = Forwarder::kFirstWait;
};

// The worker for a datagram collector (UDP).
std::unique_ptr<ForwardWorker> MakeDatagramWorker(const ForwardOptions& options, ForwardQueue& queue,
                                                  Forwarder::Shared& shared, ForwardWorker::Post note,
                                                  ForwardDiskQueue* disk);
// The worker for a stream collector: TCP, or TLS with `tls`.
std::unique_ptr<ForwardWorker> MakeStreamWorker(const ForwardOptions& options, std::optional<QSslConfiguration> tls,
                                                ForwardQueue& queue, Forwarder::Shared& shared,
                                                ForwardWorker::Post note, ForwardDiskQueue* disk);

// "(111)Connection refused": the system's text of an error number.
std::string ErrnoText(int error);
// "host:port (tcp)", an IPv6 address in brackets.
std::string TargetText(const ForwardOptions& options);
// "2.5 s".
std::string Seconds(std::chrono::milliseconds wait);

}  // namespace receiver
