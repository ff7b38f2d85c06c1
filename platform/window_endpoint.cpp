#include "platform/window_endpoint.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <QObject>
#include <QTimer>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/report.h"
#include "platform/window_wire.h"

namespace platform {

struct WindowEndpoint::Handlers {
  MessageHandler on_message;
  ForegroundHandler on_foreground;
};

// One accepted connection. It reads requests in large chunks, runs the
// handler for each and answers them all with one write, so a sender that
// queues thousands of messages per turn costs the owner a few system calls
// per turn, not a few per message.
//
// Lifetime: the endpoint releases a peer when it closes; a peer whose sender
// has gone deletes itself from the event loop. A handler may close the
// endpoint, so a peer never dies while it is calling one: Release() then only
// marks it, and the dispatch loop answers the message in hand and closes.
class EndpointPeer : public QObject {
 public:
  using Handlers = std::shared_ptr<const WindowEndpoint::Handlers>;

  EndpointPeer(UniqueFd fd, Handlers handlers)
      : fd_(std::move(fd)),
        handlers_(std::move(handlers)),
        read_notifier_(new QSocketNotifier(fd_.get(), QSocketNotifier::Read, this)),
        write_notifier_(new QSocketNotifier(fd_.get(), QSocketNotifier::Write, this)) {
    write_notifier_->setEnabled(false);
    connect(read_notifier_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
    connect(write_notifier_, &QSocketNotifier::activated, this, [this] { OnWritable(); });
  }

  void Release() {
    if (dispatching_) {
      closing_ = true;
      return;
    }
    FlushReplies();
    Shutdown();
    delete this;
  }

  // Whether the sender has sent nothing so far: no byte read, none waiting.
  bool Silent() const {
    if (heard_ || dispatching_ || closing_ || !fd_.valid()) return false;
    int waiting = 0;
    return ioctl(fd_.get(), FIONREAD, &waiting) == 0 && waiting == 0;
  }

 private:
  // Stop reading while this many reply bytes wait for a sender that does not
  // read them: the sender then runs into its own limit instead of us growing.
  static constexpr std::size_t kMaxReplyBacklog = 256 * 1024;
  // Chunks read per wake-up, so that one busy sender cannot starve the loop.
  static constexpr int kChunksPerWake = 16;

  void OnReadable() {
    if (dispatching_) {
      // A handler's nested event loop: no re-entry. The notifier stays off
      // until the outer dispatch ends (UpdateNotifiers). It is not switched
      // off for every wake, as that costs the event loop a wake-up of its own
      // each time.
      read_notifier_->setEnabled(false);
      return;
    }
    dispatching_ = true;
    bool ended = false;
    for (int chunk = 0; chunk < kChunksPerWake && !ended && !closing_; ++chunk) {
      const long n = in_.Fill(fd_.get());
      if (n == -EAGAIN) break;
      if (n > 0) heard_ = true;
      if (n <= 0) {
        // End of stream, or the socket failed: what was read is still handled.
        ended = true;
      }
      ended = !Dispatch() || ended;
      FlushReplies();
      if (out_.pending() >= kMaxReplyBacklog) break;
      // A short read took all the socket had: whatever comes later wakes the
      // notifier again, so another read now would only find nothing.
      if (n > 0 && static_cast<std::size_t>(n) < wire::InBuffer::kChunk) break;
    }
    dispatching_ = false;
    if (ended || closing_) {
      Shutdown();
      deleteLater();
      return;
    }
    UpdateNotifiers();
  }

  // Runs the handler of every whole request read so far. False on a frame
  // that makes no sense: the sender is not speaking this protocol.
  bool Dispatch() {
    const WindowEndpoint::Handlers& handlers = *handlers_;
    wire::Request request;
    while (!closing_) {
      const wire::Decoded decoded = wire::DecodeRequest(in_.bytes(), request);
      if (decoded == wire::Decoded::kMore) break;
      in_.Consume(sizeof request);
      if (decoded == wire::Decoded::kInvalid) return false;
      wire::Reply reply{0};
      if (request.kind == static_cast<std::uint32_t>(wire::Kind::kMessage)) {
        if (handlers.on_message) {
          reply.result = handlers.on_message(request.msg, static_cast<WPARAM>(request.wparam),
                                             static_cast<LPARAM>(request.lparam));
        }
      } else if (handlers.on_foreground) {
        handlers.on_foreground();
      }
      if (!write_failed_) out_.Append(&reply, sizeof reply);
    }
    return true;
  }

  void OnWritable() {
    FlushReplies();
    if (!dispatching_) UpdateNotifiers();
  }

  void FlushReplies() {
    if (write_failed_ || !fd_.valid()) return;
    if (!out_.Write(fd_.get()).ok()) {
      // The sender has gone or shut its end. Requests it wrote before that are
      // still handled, but nobody is left to read the answers.
      write_failed_ = true;
      out_.Clear();
    }
  }

  void UpdateNotifiers() {
    read_notifier_->setEnabled(out_.pending() < kMaxReplyBacklog);
    write_notifier_->setEnabled(out_.pending() > 0);
  }

  void Shutdown() {
    read_notifier_->setEnabled(false);
    write_notifier_->setEnabled(false);
    fd_.reset();
  }

  UniqueFd fd_;
  Handlers handlers_;
  QSocketNotifier* read_notifier_;   // child of this
  QSocketNotifier* write_notifier_;  // child of this
  wire::InBuffer in_;
  wire::OutBuffer out_;
  bool dispatching_ = false;
  bool closing_ = false;
  bool write_failed_ = false;
  bool heard_ = false;  // a byte was read
};

WindowEndpoint::~WindowEndpoint() { Close(); }

Error WindowEndpoint::Listen(std::string_view class_name, std::string_view caption, MessageHandler on_message,
                             ForegroundHandler on_foreground) {
  Close();
  std::string path;
  if (Error err = wire::WindowSocketPath(class_name, caption, path); !err.ok()) return err;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const auto* address = reinterpret_cast<const sockaddr*>(&addr);

  UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock.valid()) return Error::FromErrno("socket", path);
  if (bind(sock.get(), address, sizeof addr) != 0) {
    if (errno != EADDRINUSE) return Error::FromErrno("bind", path);
    // The name is taken. If nobody accepts on it, its owner ended without
    // closing (it was killed) and the file is only a leftover: replace it.
    UniqueFd probe;
    const int probe_err = wire::ConnectToWindow(path, probe).code();
    if (probe_err != ECONNREFUSED && probe_err != ENOENT) return Error(EADDRINUSE, "bind", path);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return Error::FromErrno("unlink", path);
    if (bind(sock.get(), address, sizeof addr) != 0) return Error::FromErrno("bind", path);
  }
  struct stat st {};
  Error err;
  if (chmod(path.c_str(), 0600) != 0) {
    err = Error::FromErrno("chmod", path);
  } else if (listen(sock.get(), SOMAXCONN) != 0) {
    err = Error::FromErrno("listen", path);
  } else if (stat(path.c_str(), &st) != 0) {
    err = Error::FromErrno("stat", path);
  }
  if (!err.ok()) {
    // The socket file is ours and useless now; should it stay, the next
    // endpoint of this name finds nobody listening and replaces it.
    unlink(path.c_str());
    return err;
  }

  handlers_ = std::make_shared<const Handlers>(Handlers{std::move(on_message), std::move(on_foreground)});
  listener_ = std::move(sock);
  path_ = path;
  socket_dev_ = st.st_dev;
  socket_ino_ = st.st_ino;
  accept_notifier_ = std::make_unique<QSocketNotifier>(listener_.get(), QSocketNotifier::Read);
  QObject::connect(accept_notifier_.get(), &QSocketNotifier::activated, accept_notifier_.get(),
                   [this] { OnAcceptable(); });
  retry_timer_ = std::make_unique<QTimer>();
  retry_timer_->setSingleShot(true);
  retry_timer_->setInterval(kAcceptRetryDelay);
  QObject::connect(retry_timer_.get(), &QTimer::timeout, accept_notifier_.get(),
                   [this] { accept_notifier_->setEnabled(true); });
  return Error();
}

void WindowEndpoint::Close() {
  retry_timer_.reset();
  accept_notifier_.reset();
  if (listener_.valid()) {
    // Remove the name only while it is still ours: after our socket was taken
    // for a leftover and replaced, the file belongs to the newer window.
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0 && st.st_dev == socket_dev_ && st.st_ino == socket_ino_) {
      unlink(path_.c_str());  // nothing more to do if this fails: finders get "refused"
    }
    listener_.reset();
  }
  for (const QPointer<EndpointPeer>& peer : peers_) {
    if (peer) peer->Release();
  }
  peers_.clear();
  failed_accepts_ = 0;
  full_reported_ = false;
}

void WindowEndpoint::OnAcceptable() {
  for (;;) {
    UniqueFd conn(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!conn.valid()) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        // Every waiting connection is taken: a run of failures is over.
        if (failed_accepts_ > 0) {
          ReportText("accept " + path_ + ": every waiting connection was taken after " +
                     std::to_string(failed_accepts_) + " failed tries");
          failed_accepts_ = 0;
        }
        return;
      }
      if ((err == EMFILE || err == ENFILE) && DropNewestSilentPeer()) continue;
      PauseAccepting(err);
      return;
    }
    unsigned uid = 0;
    if (!wire::PeerUid(conn.get(), uid).ok() || uid != geteuid()) continue;  // refused: closed here
    std::erase_if(peers_, [](const QPointer<EndpointPeer>& peer) { return peer.isNull(); });
    if (peers_.size() >= kMaxPeers) {
      if (!full_reported_) {
        full_reported_ = true;
        ReportText(path_ + ": " + std::to_string(kMaxPeers) +
                   " connections are open, the most a window keeps; new ones replace those that sent nothing, "
                   "or are closed");
      }
      if (!DropNewestSilentPeer()) continue;  // every one has spoken: the new one is closed here
    }
    auto* peer = new EndpointPeer(std::move(conn), handlers_);
    peers_.emplace_back(peer);
    // A connection that ends frees a descriptor: while accepting pauses,
    // that is the moment to try again (the timer is only the fallback).
    QObject::connect(peer, &QObject::destroyed, accept_notifier_.get(), [this] {
      if (failed_accepts_ > 0) accept_notifier_->setEnabled(true);
    });
  }
}

bool WindowEndpoint::DropNewestSilentPeer() {
  for (auto it = peers_.rbegin(); it != peers_.rend(); ++it) {
    if (*it && (*it)->Silent()) {
      // Not dispatching, so it goes now, and its descriptor with it.
      (*it)->Release();
      return true;
    }
  }
  return false;
}

void WindowEndpoint::PauseAccepting(int err) {
  if (++failed_accepts_ == 1) {
    ReportError("new connections wait", Error(err, "accept", path_));
  }
  // The listener stays readable while connections wait, so a notifier left
  // on would call again at once, round and round.
  accept_notifier_->setEnabled(false);
  retry_timer_->start();  // one timer, restarted: never a pile of them
}

}  // namespace platform
