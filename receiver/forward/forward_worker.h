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
// Threads: made, used and destroyed on the sending thread, which runs its
// Qt event loop. It meets the main thread only in the queue, the shared
// atomics and the notes it posts.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QSslConfiguration>
#include <QTimer>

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
  // Posts "Forward to <target>: <text>".
  void Note(const std::string& text);

 protected:
  ForwardWorker(const ForwardOptions& options, ForwardQueue& queue, Forwarder::Shared& shared, Post note);

  // The transport's part. Connect tries a connection, which ends in
  // Connected or Fail; Send sends what it can while connected_; Drop lets go
  // of the connection and of what only it had.
  virtual void Connect() = 0;
  virtual void Send() = 0;
  virtual void Drop() = 0;

  // The connection stands: the next failure waits kFirstWait again.
  void Connected(const std::string& note);
  // The try failed or the connection broke: wait, then try again. Messages
  // wait meanwhile.
  void Fail(int error, const std::string& why);
  // A short rest, after which the worker pumps again.
  void Rest() { rest_.start(); }

  // Takes the next messages from the queue into taken_; false when none wait
  // (then a rest begins, or, after one, the wait for a wake-up).
  bool TakeMore(std::size_t maxBytes);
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
  Post note_;
  QTimer retry_;
  QTimer rest_;
  bool restEnded_ = false;
  std::chrono::milliseconds wait_ = Forwarder::kFirstWait;
};

// The worker for a datagram collector (UDP).
std::unique_ptr<ForwardWorker> MakeDatagramWorker(const ForwardOptions& options, ForwardQueue& queue,
                                                  Forwarder::Shared& shared, ForwardWorker::Post note);
// The worker for a stream collector: TCP, or TLS with `tls`.
std::unique_ptr<ForwardWorker> MakeStreamWorker(const ForwardOptions& options, std::optional<QSslConfiguration> tls,
                                                ForwardQueue& queue, Forwarder::Shared& shared,
                                                ForwardWorker::Post note);

// "(111)Connection refused": the system's text of an error number.
std::string ErrnoText(int error);
// "host:port (tcp)", an IPv6 address in brackets.
std::string TargetText(const ForwardOptions& options);
// "2.5 s".
std::string Seconds(std::chrono::milliseconds wait);

}  // namespace receiver
