// Forwarding: every message the receiver gets also goes to a collector
// (anything that takes syslog over UDP, TCP or TLS), in order and once,
// with its own bytes. While the collector cannot be reached, messages wait
// in a bounded queue (ForwardQueue: the accounting is there); what does not
// fit is dropped and counted, never silently.
//
// The receive path only copies: Forward() adds the message to the queue and
// returns, and a thread of the forwarder's own (with its own Qt event loop
// and socket) sends. That thread is woken only when it waits for messages
// (after it found the queue empty twice, a short rest apart), not once for
// each. The two threads meet only in the queue, a few atomics, the wake-up
// (an eventfd) and the notes for the trace (a list under a mutex, which the
// main thread empties on a timer): no Qt event crosses between them.
//
// TCP and TLS: each message goes as "LEN SP MSG". The name is looked up
// without blocking (by Qt's socket, through QHostInfo); a connection that
// fails or breaks is tried again after a wait that starts at kFirstWait and
// doubles up to kLongestWait, back to the first after a success. At most
// kMaxUnwritten bytes are handed to the socket at a time, so that a
// collector that does not read fills our queue (bounded, counted) and not
// Qt's buffer. Messages handed to a socket stay queued until the socket says
// it wrote them out; those it had not when the connection broke are sent
// again, whole and in order, on the next connection. What the collector
// sends us is read and thrown away, so that its close is noticed at once.
//
// UDP: the name is looked up once (again after a failure), and each message
// is one datagram on a connected socket. A full send buffer waits for the
// socket to be writable; a refusal (the ICMP of an earlier datagram) is
// recorded and sending goes on.
//
// A disk queue (ForwardOptions::diskFolder): what the queue in memory
// cannot hold, and what waits while the collector is away, goes to files
// (ForwardDiskQueue), written and synced on the sending thread only; they
// are sent first, also by the next receiver after a close or a crash. At
// the close, what is queued goes to disk at once instead of a last wait.
// What a crash can lose is what was in memory only: while the collector is
// away or the disk holds anything, at most the last kSpillInterval's
// messages (ForwardWorker).
//
// Settings that cannot work (TLS files that cannot be used) leave it Failed:
// nothing is tried, and every message is counted as dropped.
//
// Threads: create, use and destroy it on the receiver's main thread, which
// runs a Qt event loop (the notes come there); the sending thread is its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <QSslConfiguration>
#include <QTimer>

#include "common/syslog/receiver_counters.h"
#include "platform/error.h"
#include "platform/ip_address.h"
#include "platform/unique_fd.h"
#include "receiver/forward/forward_disk_queue.h"
#include "receiver/forward/forward_options.h"
#include "receiver/forward/forward_queue.h"

namespace receiver {

class Forwarder {
 public:
  static constexpr std::chrono::milliseconds kFirstWait{500};
  static constexpr std::chrono::milliseconds kLongestWait{30'000};
  static constexpr std::chrono::milliseconds kConnectTimeout{10'000};
  static constexpr std::size_t kMaxUnwritten = 256 * 1024;
  // How often the sending thread's notes are handed to the trace.
  static constexpr std::chrono::milliseconds kNotesInterval{100};

  // A line for the trace, without its end; on the main thread.
  using Note = std::function<void(const std::string& text)>;

  // What the sending thread and the main thread share; the queue counts
  // what was sent and lost after it was queued.
  struct Shared {
    std::atomic<std::uint64_t> state{0};
    std::atomic<int> error{0};
    // The disk queue: taking messages (opened, no failure since), its bytes,
    // the messages sent from it and lost on the way there or from it, and
    // the error that stopped it.
    std::atomic<bool> diskOn{false};
    std::atomic<std::uint64_t> diskQueued{0};
    std::atomic<std::uint64_t> diskSent{0};
    std::atomic<std::uint64_t> diskLost{0};
    std::atomic<int> diskError{0};
  };

  Forwarder(ForwardOptions options, Note note);
  // Stops the sending thread at once; what is queued is lost.
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // Reads the TLS files (Failed, with their error, when they cannot be
  // used) and starts the sending thread.
  void Start();
  // Why Start left forwarding Failed, in a sentence that names the file and
  // the reason ("CA file /dev/zero is larger than 4 MiB"); empty otherwise.
  const std::string& startFailure() const { return startFailure_; }

  // Queues one message received from `sender` now; never waits.
  void Forward(const IpAddress& sender, std::span<const unsigned char> message);

  ForwardCounters counters() const;

  // The close: waits up to the options' closeGrace for the queue to go out
  // (not at all when it is empty; with a disk queue not at all: what is
  // queued goes there), stops the sending thread and counts what is left as
  // dropped. Returns that count (also noted when it is not 0).
  // Forward() must not be called after it.
  std::uint64_t Close();
  // Messages the full queue refused since the start.
  std::uint64_t overflowDropped() const { return overflowTotal_; }

  // "host:port (tcp)", for the notes.
  std::string Target() const;

 private:
  // The sending thread's life: its event loop, until Stop.
  void Run();
  void Wake();
  void Stop();
  // Hands the sending thread's notes to `note_`, in order.
  void TakeNotes();
  // Says on stderr, once, a failure to connect or send that is not the one
  // said last; forgotten once forwarding connects.
  void SayFailure();
  void EndOverflow();

  const ForwardOptions options_;
  Note note_;
  ForwardQueue queue_;
  Shared shared_;
  std::optional<QSslConfiguration> tls_;
  platform::UniqueFd wake_;  // an eventfd: the sending thread reads it
  std::atomic<bool> stopping_{false};
  std::atomic<bool> saveAtStop_{false};  // the stop moves the queue to disk first
  std::unique_ptr<ForwardDiskQueue> disk_;
  std::thread thread_;
  std::string startFailure_;
  bool running_ = false;  // the sending thread runs (not Failed, not closed)
  std::mutex notesMutex_;
  std::vector<std::string> notes_;  // from the sending thread, not yet handed on
  int saidError_ = 0;               // the error SayFailure said last
  int saidDiskError_ = 0;
  QTimer notesTimer_;
  std::uint64_t refused_ = 0;  // messages the queue refused, or that came while Failed
  bool overflowing_ = false;
  std::uint64_t overflowDropped_ = 0;
  std::uint64_t overflowTotal_ = 0;
};

}  // namespace receiver
