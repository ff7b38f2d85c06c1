// Forwarding over TCP and TLS: each message framed as "LEN SP MSG", handed
// to Qt's socket at most kMaxUnwritten bytes at a time, and kept until the
// socket says it wrote it out; what a broken connection had not written goes
// again, whole and in order, on the next one.
#include <cerrno>
#include <deque>
#include <string>
#include <utility>

#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>

#include "common/syslog/receiver_counters.h"
#include "receiver/forward/forward_message.h"
#include "receiver/forward/forward_worker.h"

namespace receiver {

namespace {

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

// Forwarding's own number for a certificate the receiver does not accept;
// Qt says which checks failed, an errno could not. A certificate nobody
// vouches for is that first: the name it carries is then beside the point.
int VerificationErrorNumber(const QList<QSslError>& errors) {
  int number = kForwardTlsUntrusted;
  for (const QSslError& error : errors) {
    switch (error.error()) {
      case QSslError::SelfSignedCertificate:
      case QSslError::SelfSignedCertificateInChain:
      case QSslError::UnableToGetIssuerCertificate:
      case QSslError::UnableToGetLocalIssuerCertificate:
      case QSslError::UnableToVerifyFirstCertificate: return kForwardTlsUnknownIssuer;
      case QSslError::HostNameMismatch: number = kForwardTlsHostMismatch; break;
      default: break;
    }
  }
  return number;
}

class StreamWorker : public ForwardWorker {
 public:
  StreamWorker(const ForwardOptions& options, std::optional<QSslConfiguration> tls, ForwardQueue& queue,
               Forwarder::Shared& shared, Post note, ForwardDiskQueue* disk)
      : ForwardWorker(options, queue, shared, std::move(note), disk), tls_(std::move(tls)) {
    connectTimeout_.setSingleShot(true);
    connectTimeout_.setInterval(Forwarder::kConnectTimeout);
    connect(&connectTimeout_, &QTimer::timeout, this,
            [this] { Fail(ETIMEDOUT, "no connection within " + Seconds(Forwarder::kConnectTimeout)); });
  }

  ~StreamWorker() override {
    if (socket_ != nullptr) socket_->disconnect(this);
  }

 private:
  struct InFlight {
    std::size_t wire;  // its bytes in unwritten_
  };

  void Connect() override {
    DropSocket();
    if (tls_) {
      auto* tls = new QSslSocket(this);
      tls->setSslConfiguration(*tls_);
      connect(tls, &QSslSocket::encrypted, this, [this] { OnConnected(); });
      connect(tls, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        if (errors.isEmpty()) return;
        sslError_ = errors.front().errorString().toStdString();
        sslErrorNumber_ = VerificationErrorNumber(errors);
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
      Fail(sslErrorNumber_ != 0 ? sslErrorNumber_ : ErrorNumber(error), why);
    });
    connect(socket_, &QAbstractSocket::disconnected, this,
            [this] { Fail(ECONNRESET, "the collector closed the connection"); });
    // Nothing the collector says matters; reading it is how its close is seen.
    connect(socket_, &QIODevice::readyRead, this, [this] { socket_->skip(socket_->bytesAvailable()); });
    connect(socket_, &QIODevice::bytesWritten, this, [this](qint64 bytes) { OnWritten(bytes); });
    sslError_.clear();
    sslErrorNumber_ = 0;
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
    Connected("connected");
    // What the last connection had not written out goes again, whole.
    written_ = 0;
    if (Unwritten() != 0) socket_->write(unwritten_.data() + unwrittenStart_, static_cast<qint64>(Unwritten()));
    Pump();
  }

  std::size_t Unwritten() const { return unwritten_.size() - unwrittenStart_; }

  void Send() override {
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
        inFlight_.push_back({prefixSize + headerSize + head.size});
      }
      socket_->write(unwritten_.data() + before, static_cast<qint64>(unwritten_.size() - before));
    }
  }

  void OnWritten(qint64 bytes) {
    written_ += static_cast<std::size_t>(bytes);
    while (!inFlight_.empty() && inFlight_.front().wire <= written_) {
      written_ -= inFlight_.front().wire;
      unwrittenStart_ += inFlight_.front().wire;
      Finish(true);
      inFlight_.pop_front();
    }
    Settle();
    if (unwrittenStart_ >= Forwarder::kMaxUnwritten || unwrittenStart_ == unwritten_.size()) {
      unwritten_.erase(0, unwrittenStart_);
      unwrittenStart_ = 0;
    }
    Pump();
  }

  // The messages handed to the socket stay: the next connection sends them.
  void Drop() override {
    connectTimeout_.stop();
    DropSocket();
    written_ = 0;
  }

  void Forget() override {
    unwritten_.clear();
    unwrittenStart_ = 0;
    inFlight_.clear();
    written_ = 0;
  }

  void DropSocket() {
    if (socket_ == nullptr) return;
    socket_->disconnect(this);
    socket_->abort();
    socket_->deleteLater();
    socket_ = nullptr;
  }

  const std::optional<QSslConfiguration> tls_;
  QTimer connectTimeout_;
  QTcpSocket* socket_ = nullptr;  // a child
  std::string sslError_;
  int sslErrorNumber_ = 0;  // of sslError_: 0, or a kForwardTls... number
  std::string unwritten_;   // framed messages handed to the socket, from unwrittenStart_
  std::size_t unwrittenStart_ = 0;
  std::deque<InFlight> inFlight_;  // their sizes, in order
  std::size_t written_ = 0;        // bytes of inFlight_.front() written out
};

}  // namespace

std::unique_ptr<ForwardWorker> MakeStreamWorker(const ForwardOptions& options, std::optional<QSslConfiguration> tls,
                                                ForwardQueue& queue, Forwarder::Shared& shared,
                                                ForwardWorker::Post note, ForwardDiskQueue* disk) {
  return std::make_unique<StreamWorker>(options, std::move(tls), queue, shared, std::move(note), disk);
}

}  // namespace receiver
