// Forwarding over UDP: the collector's name looked up once (again after a
// failure), and each message one datagram on a connected socket.
#include <cerrno>
#include <cstring>
#include <utility>

#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "platform/unique_fd.h"
#include "receiver/forward/forward_message.h"
#include "receiver/forward/forward_worker.h"

namespace receiver {

namespace {

// What the sender takes from the queue at a time.
constexpr std::size_t kBatchBytes = 64 * 1024;

class DatagramWorker : public ForwardWorker {
 public:
  DatagramWorker(const ForwardOptions& options, ForwardQueue& queue, Forwarder::Shared& shared, Post note,
                 ForwardDiskQueue* disk)
      : ForwardWorker(options, queue, shared, std::move(note), disk) {}

 private:
  void Connect() override {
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
  }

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
      Connected("sending to " + address.toString().toStdString());
      Pump();
      return;
    }
    Fail(lastError, "no socket for its address");
  }

  void Send() override {
    while (connected_) {
      if (takenAt_ == taken_.size()) {
        Settle();  // what went is gone from the disk before more is read
        if (!TakeMore(kBatchBytes)) break;
      }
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
        Rest();  // the interface's queue is full: again shortly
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
    Settle();
  }

  // The taken message is gone: `sent`, or lost.
  void Gone(const ForwardQueue::Head& head, bool sent) {
    takenAt_ += sizeof(ForwardQueue::Head) + head.size;
    retried_ = false;
    Finish(sent);
  }

  void Forget() override {
    takenAt_ = taken_.size();
    retried_ = false;
  }

  void Drop() override {
    if (writable_ != nullptr) {
      writable_->setEnabled(false);
      writable_->deleteLater();
      writable_ = nullptr;
    }
    udp_.reset();
  }

  platform::UniqueFd udp_;
  QSocketNotifier* writable_ = nullptr;  // a child
  bool retried_ = false;
};

}  // namespace

std::unique_ptr<ForwardWorker> MakeDatagramWorker(const ForwardOptions& options, ForwardQueue& queue,
                                                  Forwarder::Shared& shared, ForwardWorker::Post note,
                                                  ForwardDiskQueue* disk) {
  return std::make_unique<DatagramWorker>(options, queue, shared, std::move(note), disk);
}

}  // namespace receiver
