#include "receiver/forward/forwarder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include <QEventLoop>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "common/error_text.h"
#include "platform/unique_fd.h"
#include "receiver/forward/forward_message.h"
#include "receiver/tls/tls_files.h"

namespace receiver {

namespace {

using Transport = ForwardOptions::Transport;

// How long the sender rests after it found the queue empty before it looks
// a last time and waits to be woken: in a steady flow it then takes many
// messages at each look instead of being woken for each.
constexpr std::chrono::milliseconds kRest{2};
// What the UDP sender takes from the queue at a time.
constexpr std::size_t kUdpBatchBytes = 64 * 1024;

// The error number that stands for a socket's failure.
int ErrorNumber(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError: return ECONNRESET;
    case QAbstractSocket::HostNotFoundError: return EHOSTUNREACH;
    case QAbstractSocket::SocketTimeoutError: return ETIMEDOUT;
    case QAbstractSocket::NetworkError: return ENETUNREACH;
    case QAbstractSocket::SocketAccessError: return EACCES;
    case QAbstractSocket::SocketResourceError: return ENOBUFS;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError: return EPROTO;
    default: return EIO;
  }
}

// "(111)Connection refused": the system's text of an error number.
std::string ErrnoText(int error) {
  std::string text = GetErrorText(error);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// "host:port (tcp)", an IPv6 address in brackets.
std::string TargetText(const ForwardOptions& options) {
  const char* name = options.transport == Transport::Udp ? "udp" : options.transport == Transport::Tcp ? "tcp" : "tls";
  return CollectorText(options.host, options.port) + " (" + name + ")";
}

std::string Seconds(std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  return std::to_string(ms / 1000) + (ms % 1000 != 0 ? "." + std::to_string(ms % 1000 / 100) : "") + " s";
}

}  // namespace

// The sending side, on the forwarder's thread.
class ForwardWorker : public QObject {
 public:
  using Post = std::function<void(std::string text)>;

  ForwardWorker(const ForwardOptions& options, std::optional<QSslConfiguration> tls, ForwardQueue& queue,
                Forwarder::Shared& shared, Post note)
      : options_(options), tls_(std::move(tls)), queue_(queue), shared_(shared), note_(std::move(note)) {
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { Begin(); });
    connectTimeout_.setSingleShot(true);
    connectTimeout_.setInterval(Forwarder::kConnectTimeout);
    connect(&connectTimeout_, &QTimer::timeout, this,
            [this] { Fail(ETIMEDOUT, "no connection within " + Seconds(Forwarder::kConnectTimeout)); });
    rest_.setSingleShot(true);
    rest_.setInterval(kRest);
    connect(&rest_, &QTimer::timeout, this, [this] {
      restEnded_ = true;
      Pump();
      restEnded_ = false;
    });
  }

  ~ForwardWorker() override {
    if (socket_ != nullptr) socket_->disconnect(this);
  }

  // Looks the collector up and connects (UDP: opens the socket).
  void Begin() {
    shared_.state = static_cast<std::uint64_t>(ForwardState::Connecting);
    if (options_.transport == Transport::Udp) {
      // An address needs no lookup (nor the lookup's threads).
      if (QHostAddress address; address.setAddress(QString::fromStdString(options_.host))) {
        OnAddresses({address});
        return;
      }
      QHostInfo::lookupHost(QString::fromStdString(options_.host), this, [this](const QHostInfo& info) {
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
          Fail(EHOSTUNREACH, "no address: " + info.errorString().toStdString());
          return;
        }
        OnAddresses(info.addresses());
      });
    } else {
      Connect();
    }
  }

  void Note(const std::string& text) { note_("Forward to " + TargetText(options_) + ": " + text); }

  // Sends what there is to send and may be sent now.
  void Pump() {
    if (!connected_) return;  // the connection's start pumps
    if (options_.transport == Transport::Udp) {
      PumpDatagrams();
    } else {
      PumpStream();
    }
  }

 private:
  struct InFlight {
    std::size_t wire;  // its bytes in unwritten_
    std::size_t own;   // its own bytes, as counted by the queue
  };

  // Takes the next messages from the queue into taken_; false when none wait
  // (then a rest begins, or, after one, the wait for a wake-up).
  bool TakeMore(std::size_t maxBytes) {
    taken_.clear();
    takenAt_ = 0;
    if (queue_.Take(taken_, maxBytes, restEnded_) != 0) return true;
    if (!restEnded_) rest_.start();
    return false;
  }
  // The next taken message: its head, and its bytes after it.
  ForwardQueue::Head NextHead() const {
    ForwardQueue::Head head;
    std::memcpy(&head, taken_.data() + takenAt_, sizeof head);
    return head;
  }
  const unsigned char* NextBytes() const { return taken_.data() + takenAt_ + sizeof(ForwardQueue::Head); }
  // The header of a message that is to have one; 0 bytes for one that is not.
  std::size_t Header(const ForwardQueue::Head& head, char* out) const {
    if (!head.wrap) return 0;
    const std::chrono::system_clock::time_point when{std::chrono::microseconds(head.receivedUs)};
    return PutForwardHeader(out, when, head.sender);
  }

  // --- TCP and TLS ---

  void Connect() {
    DropSocket();
    if (tls_) {
      auto* tls = new QSslSocket(this);
      tls->setSslConfiguration(*tls_);
      connect(tls, &QSslSocket::encrypted, this, [this] { OnConnected(); });
      connect(tls, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        if (!errors.isEmpty()) sslError_ = errors.front().errorString().toStdString();
      });
      socket_ = tls;
    } else {
      socket_ = new QTcpSocket(this);
      connect(socket_, &QTcpSocket::connected, this, [this] { OnConnected(); });
    }
    // Straight to the collector: a proxy the system may name is for the web.
    socket_->setProxy(QNetworkProxy::NoProxy);
    connect(socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
      std::string why = socket_->errorString().toStdString();
      if (!sslError_.empty()) why += " (" + sslError_ + ")";
      Fail(ErrorNumber(error), why);
    });
    connect(socket_, &QAbstractSocket::disconnected, this,
            [this] { Fail(ECONNRESET, "the collector closed the connection"); });
    // Nothing the collector says matters; reading it is how its close is seen.
    connect(socket_, &QIODevice::readyRead, this, [this] { socket_->skip(socket_->bytesAvailable()); });
    connect(socket_, &QIODevice::bytesWritten, this, [this](qint64 bytes) { OnWritten(bytes); });
    sslError_.clear();
    connectTimeout_.start();
    const QString host = QString::fromStdString(options_.host);
    if (auto* tls = qobject_cast<QSslSocket*>(socket_)) {
      tls->connectToHostEncrypted(host, options_.port);
    } else {
      // An address needs no lookup (nor the lookup's threads).
      if (QHostAddress address; address.setAddress(host)) {
        socket_->connectToHost(address, options_.port);
      } else {
        socket_->connectToHost(host, options_.port);
      }
    }
  }

  void OnConnected() {
    connectTimeout_.stop();
    connected_ = true;
    wait_ = Forwarder::kFirstWait;
    shared_.error = 0;
    shared_.state = static_cast<std::uint64_t>(ForwardState::Connected);
    Note("connected");
    // What the last connection had not written out goes again, whole.
    written_ = 0;
    if (Unwritten() != 0) socket_->write(unwritten_.data() + unwrittenStart_, static_cast<qint64>(Unwritten()));
    Pump();
  }

  std::size_t Unwritten() const { return unwritten_.size() - unwrittenStart_; }

  void PumpStream() {
    while (connected_ && Unwritten() < Forwarder::kMaxUnwritten) {
      if (!TakeMore(Forwarder::kMaxUnwritten - Unwritten())) return;
      const std::size_t before = unwritten_.size();
      for (; takenAt_ < taken_.size(); takenAt_ += sizeof(ForwardQueue::Head) + NextHead().size) {
        const ForwardQueue::Head head = NextHead();
        char header[kForwardHeaderMax];
        const std::size_t headerSize = Header(head, header);
        char prefix[kFrameLengthMax];
        const std::size_t prefixSize = PutFrameLength(prefix, static_cast<std::uint32_t>(headerSize + head.size));
        unwritten_.append(prefix, prefixSize);
        unwritten_.append(header, headerSize);
        unwritten_.append(reinterpret_cast<const char*>(NextBytes()), head.size);
        inFlight_.push_back({prefixSize + headerSize + head.size, head.size});
      }
      socket_->write(unwritten_.data() + before, static_cast<qint64>(unwritten_.size() - before));
    }
  }

  void OnWritten(qint64 bytes) {
    written_ += static_cast<std::size_t>(bytes);
    std::uint64_t messages = 0;
    std::uint64_t own = 0;
    while (!inFlight_.empty() && inFlight_.front().wire <= written_) {
      written_ -= inFlight_.front().wire;
      unwrittenStart_ += inFlight_.front().wire;
      own += inFlight_.front().own;
      ++messages;
      inFlight_.pop_front();
    }
    if (messages != 0) queue_.Done(messages, own, messages);
    if (unwrittenStart_ >= Forwarder::kMaxUnwritten || unwrittenStart_ == unwritten_.size()) {
      unwritten_.erase(0, unwrittenStart_);
      unwrittenStart_ = 0;
    }
    Pump();
  }

  void DropSocket() {
    if (socket_ == nullptr) return;
    socket_->disconnect(this);
    socket_->abort();
    socket_->deleteLater();
    socket_ = nullptr;
  }

  // --- UDP ---

  void OnAddresses(const QList<QHostAddress>& addresses) {
    int lastError = EHOSTUNREACH;
    for (const QHostAddress& address : addresses) {
      sockaddr_storage to{};
      socklen_t length = 0;
      if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto& in = reinterpret_cast<sockaddr_in&>(to);
        in.sin_family = AF_INET;
        in.sin_port = htons(options_.port);
        in.sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof in;
      } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(to);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(options_.port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6.sin6_addr, &bytes, 16);
        length = sizeof in6;
      } else {
        continue;
      }
      platform::UniqueFd fd(socket(to.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), length) != 0) {
        lastError = errno;
        continue;
      }
      udp_ = std::move(fd);
      writable_ = new QSocketNotifier(udp_.get(), QSocketNotifier::Write, this);
      writable_->setEnabled(false);
      connect(writable_, &QSocketNotifier::activated, this, [this] {
        writable_->setEnabled(false);
        Pump();
      });
      connected_ = true;
      wait_ = Forwarder::kFirstWait;
      shared_.error = 0;
      shared_.state = static_cast<std::uint64_t>(ForwardState::Connected);
      Note("sending to " + address.toString().toStdString());
      Pump();
      return;
    }
    Fail(lastError, "no socket for its address");
  }

  void PumpDatagrams() {
    while (connected_) {
      if (takenAt_ == taken_.size() && !TakeMore(kUdpBatchBytes)) break;
      const ForwardQueue::Head head = NextHead();
      char header[kForwardHeaderMax];
      iovec parts[2] = {{header, Header(head, header)}, {const_cast<unsigned char*>(NextBytes()), head.size}};
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = 2;
      if (sendmsg(udp_.get(), &message, MSG_NOSIGNAL) >= 0) {
        Gone(head, true);
        continue;
      }
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        writable_->setEnabled(true);
        break;
      }
      if (error == ENOBUFS) {
        rest_.start();  // the interface's queue is full: again shortly
        break;
      }
      if (error == ECONNREFUSED || error == EMSGSIZE) {
        // A refusal is the answer to an earlier datagram, and this one did
        // not go: it is tried once more before it is given up.
        if (shared_.error != error) Note("send: " + ErrnoText(error) + "; sending goes on");
        shared_.error = error;
        if (error == ECONNREFUSED && !retried_) {
          retried_ = true;
          continue;
        }
        Gone(head, false);
        continue;
      }
      // The network itself: the message waits for the next try.
      Fail(error, "send: " + ErrnoText(error));
      break;
    }
    FlushGone();
  }

  // The taken message is gone: `sent`, or lost.
  void Gone(const ForwardQueue::Head& head, bool sent) {
    takenAt_ += sizeof(ForwardQueue::Head) + head.size;
    retried_ = false;
    ++goneMessages_;
    goneBytes_ += head.size;
    if (sent) ++goneSent_;
  }
  void FlushGone() {
    if (goneMessages_ == 0) return;
    queue_.Done(goneMessages_, goneBytes_, goneSent_);
    goneMessages_ = goneBytes_ = goneSent_ = 0;
  }

  void DropUdp() {
    if (writable_ != nullptr) {
      writable_->setEnabled(false);
      writable_->deleteLater();
      writable_ = nullptr;
    }
    udp_.reset();
  }

  // --- both ---

  // The try failed or the connection broke: wait, then try again. Messages
  // wait meanwhile; those a broken connection had not written out go again.
  void Fail(int error, const std::string& why) {
    connectTimeout_.stop();
    DropSocket();
    DropUdp();
    connected_ = false;
    written_ = 0;
    shared_.error = error;
    shared_.state = static_cast<std::uint64_t>(ForwardState::Waiting);
    Note(why + " " + ErrnoText(error) + "; next try in " + Seconds(wait_));
    retry_.start(wait_);
    wait_ = std::min(wait_ * 2, Forwarder::kLongestWait);
  }

  const ForwardOptions options_;
  const std::optional<QSslConfiguration> tls_;
  ForwardQueue& queue_;
  Forwarder::Shared& shared_;
  Post note_;
  QTimer retry_;
  QTimer connectTimeout_;
  QTimer rest_;
  bool restEnded_ = false;
  std::chrono::milliseconds wait_ = Forwarder::kFirstWait;
  bool connected_ = false;
  // Messages taken from the queue and not yet handled: heads and bytes.
  std::vector<unsigned char> taken_;
  std::size_t takenAt_ = 0;
  // TCP and TLS.
  QTcpSocket* socket_ = nullptr;  // a child
  std::string sslError_;
  std::string unwritten_;  // framed messages handed to the socket, from unwrittenStart_
  std::size_t unwrittenStart_ = 0;
  std::deque<InFlight> inFlight_;  // their sizes, in order
  std::size_t written_ = 0;        // bytes of inFlight_.front() written out
  // UDP.
  platform::UniqueFd udp_;
  QSocketNotifier* writable_ = nullptr;  // a child
  bool retried_ = false;
  std::uint64_t goneMessages_ = 0;
  std::uint64_t goneBytes_ = 0;
  std::uint64_t goneSent_ = 0;
};

Forwarder::Forwarder(ForwardOptions options, Note note)
    : options_(std::move(options)), note_(std::move(note)), queue_(options_.queueBytes) {
  if (!note_) note_ = [](const std::string&) {};
  notesTimer_.setInterval(kNotesInterval);
  QObject::connect(&notesTimer_, &QTimer::timeout, &notesTimer_, [this] { TakeNotes(); });
}

Forwarder::~Forwarder() { Stop(); }

void Forwarder::Start() {
  const auto fail = [this](const platform::Error& err) {
    shared_.error = err.code();
    shared_.state = static_cast<std::uint64_t>(ForwardState::Failed);
    note_("Forward to " + Target() + ": cannot forward: " + err.Describe());
  };
  if (options_.transport == Transport::Tls) {
    QSslConfiguration config;
    const TlsFiles files{.certFile = options_.certFile, .keyFile = options_.keyFile, .caFile = options_.caFile};
    if (platform::Error err = MakeTlsConfiguration(TlsRole::Client, files, config); !err.ok()) return fail(err);
    tls_ = config;
  }
  wake_ = platform::UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) return fail(platform::Error::FromErrno("eventfd"));
  shared_.state = static_cast<std::uint64_t>(ForwardState::Connecting);
  thread_ = std::thread([this] { Run(); });
  running_ = true;
  notesTimer_.start();
}

void Forwarder::Run() {
  // The loop first: it gives this thread Qt's event dispatcher, which the
  // worker's timers and sockets need.
  QEventLoop loop;
  ForwardWorker worker(options_, tls_, queue_, shared_, [this](std::string text) {
    std::lock_guard lock(notesMutex_);
    notes_.push_back(std::move(text));
  });
  QSocketNotifier wake(wake_.get(), QSocketNotifier::Read);
  QObject::connect(&wake, &QSocketNotifier::activated, &worker, [&] {
    std::uint64_t count = 0;
    // Nothing to read is a wake-up already taken; the notifier says so again
    // only after the next write.
    if (read(wake_.get(), &count, sizeof count) < 0 && errno != EAGAIN) {
      worker.Note("wake-up unreadable: " + ErrnoText(errno));
    }
    if (stopping_) {
      loop.quit();
    } else {
      worker.Pump();
    }
  });
  worker.Begin();
  loop.exec();
}

void Forwarder::Wake() {
  const std::uint64_t one = 1;
  // Fails only when the counter is full, which is a wake-up all the same.
  if (write(wake_.get(), &one, sizeof one) < 0 && errno != EAGAIN) {
    note_("Forward to " + Target() + ": wake-up failed: " + ErrnoText(errno));
  }
}

void Forwarder::TakeNotes() {
  std::vector<std::string> taken;
  {
    std::lock_guard lock(notesMutex_);
    taken.swap(notes_);
  }
  for (const std::string& text : taken) note_(text);
}

void Forwarder::Forward(const IpAddress& sender, std::span<const unsigned char> message) {
  if (!running_) {  // Failed, or closed
    ++refused_;
    return;
  }
  ForwardQueue::Head head;
  head.size = static_cast<std::uint32_t>(message.size());
  if (options_.addHeader && !HasSyslogPri(message)) {
    head.wrap = true;
    head.receivedUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    head.sender = sender;
  }
  switch (queue_.Add(head, message)) {
    case ForwardQueue::Added::Refused:
      ++refused_;
      if (!overflowing_) {
        overflowing_ = true;
        overflowDropped_ = 0;
        note_("forward queue full (" + std::to_string(queue_.bound()) + " bytes): dropping messages");
      }
      ++overflowDropped_;
      return;
    case ForwardQueue::Added::QueuedWake: Wake(); break;
    case ForwardQueue::Added::Queued: break;
  }
  if (overflowing_) EndOverflow();
}

void Forwarder::EndOverflow() {
  if (!overflowing_) return;
  overflowing_ = false;
  note_("forward queue has room again: " + std::to_string(overflowDropped_) + " messages dropped");
}

ForwardCounters Forwarder::counters() const {
  ForwardCounters c;
  c.state = shared_.state;
  c.error = shared_.error;
  const ForwardQueue::Counts counts = queue_.counts();
  c.queued = counts.queuedBytes;
  c.queueMax = queue_.bound();
  c.sent = counts.sent;
  c.dropped = refused_ + counts.lost;
  return c;
}

std::uint64_t Forwarder::Close() {
  if (running_) {
    // Returns at once when nothing is queued.
    (void)queue_.WaitEmpty(options_.closeGrace);
  }
  Stop();
  EndOverflow();
  const std::uint64_t left = queue_.Clear();
  if (left != 0) {
    note_("Forward to " + Target() + ": " + std::to_string(left) + " messages dropped at the close");
  }
  return left;
}

void Forwarder::Stop() {
  if (!thread_.joinable()) return;
  running_ = false;
  stopping_ = true;
  Wake();
  thread_.join();
  notesTimer_.stop();
  TakeNotes();
}

std::string Forwarder::Target() const { return TargetText(options_); }

}  // namespace receiver
