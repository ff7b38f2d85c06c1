#include "platform/udp_listener.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <QSocketNotifier>
#include <QTimer>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/every_address.h"

namespace platform {

namespace {

// Datagrams read with one recvmmsg call, and handed over per wake-up before
// the event loop gets its turn again.
constexpr unsigned kBatchSize = 64;
constexpr unsigned kBatchesPerWake = 4;

// Room for the SO_RXQ_OVFL message that may come with each datagram.
constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(std::uint32_t));

}  // namespace

// Where a datagram came from: IPv6 on the dual-stack socket (IPv4 senders
// as mapped addresses), IPv4 on the IPv4-only one.
union SenderName {
  sockaddr_in6 v6;
  sockaddr_in v4;
};

// Everything one recvmmsg call needs, set aside once per listener.
struct UdpListener::Batch {
  std::array<mmsghdr, kBatchSize> headers{};
  std::array<iovec, kBatchSize> vectors{};
  std::array<SenderName, kBatchSize> senders{};
  std::array<std::array<unsigned char, kControlBytes>, kBatchSize> controls{};
  std::vector<unsigned char> data = std::vector<unsigned char>(kBatchSize * kMaxDatagram);

  Batch() {
    for (unsigned i = 0; i < kBatchSize; ++i) {
      vectors[i].iov_base = data.data() + i * kMaxDatagram;
      vectors[i].iov_len = kMaxDatagram;
    }
  }

  // The kernel rewrites the lengths on every call; put them back.
  void Reset() {
    for (unsigned i = 0; i < kBatchSize; ++i) {
      msghdr& h = headers[i].msg_hdr;
      h.msg_name = &senders[i];
      h.msg_namelen = sizeof senders[i];
      h.msg_iov = &vectors[i];
      h.msg_iovlen = 1;
      h.msg_control = controls[i].data();
      h.msg_controllen = kControlBytes;
      h.msg_flags = 0;
    }
  }
};

UdpListener::UdpListener() = default;

UdpListener::~UdpListener() { Stop(); }

namespace {

// A burst must wait in the kernel while the main thread does other work.
// SO_RCVBUFFORCE passes the system's limit where we may (CAP_NET_ADMIN);
// otherwise SO_RCVBUF gets as much as the limit allows. Neither failing is
// an error: the socket still works with a smaller buffer. Without the drop
// count the listener works as well; kernel_drops() stays 0.
void TuneSocket(int fd) {
  const int wanted = UdpListener::kReceiveBufferBytes;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
}

}  // namespace

Error UdpListener::Open(int family, std::uint16_t port, UniqueFd& fd, std::uint16_t& bound) {
  if (family == AF_INET6 && ipv6Unavailable_) return Error(EAFNOSUPPORT, "socket", EveryAddressText(family, port));
  UniqueFd opened(socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!opened.valid()) return Error::FromErrno("socket", EveryAddressText(family, port));
  TuneSocket(opened.get());
  if (Error err = BindEveryAddress(opened.get(), family, port, bound); !err.ok()) return err;
  fd = std::move(opened);
  return Error();
}

Error UdpListener::Start(std::uint16_t port, Handler handler) {
  Stop();
  UniqueFd fd;
  std::uint16_t bound = 0;
  bool dualStack = true;
  if (Error err = Open(AF_INET6, port, fd, bound); !err.ok()) {
    // IPv4 alone is what a machine without IPv6 offers; any other failure,
    // such as a port in use, is the answer.
    if (!NoIpv6(err)) return err;
    dualStack = false;
    if (Error err4 = Open(AF_INET, port, fd, bound); !err4.ok()) return err4;
  }
  // Only informs receive_buffer_bytes(); should it fail, that reads 0.
  int granted = 0;
  socklen_t granted_length = sizeof granted;
  getsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &granted, &granted_length);

  if (!batch_) batch_ = std::make_unique<Batch>();
  if (!rest_) {
    rest_ = std::make_unique<QTimer>();
    rest_->setSingleShot(true);
    // The rest is delay added to the datagrams that wait it out: kept to what
    // was asked, not moved to suit other timers.
    rest_->setTimerType(Qt::PreciseTimer);
    QObject::connect(rest_.get(), &QTimer::timeout, rest_.get(), [this] { EndRest(); });
  }
  fd_ = std::move(fd);
  handler_ = std::move(handler);
  port_ = bound;
  dualStack_ = dualStack;
  receive_buffer_bytes_ = granted;
  kernel_drops_ = 0;
  cut_datagrams_ = 0;
  notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { OnReadable(); });
  return Error();
}

void UdpListener::Stop() {
  if (rest_) rest_->stop();
  if (notifier_) {
    notifier_->setEnabled(false);
    // Inside the handler the notifier is still emitting: let the loop delete it.
    if (dispatching_) {
      notifier_.release()->deleteLater();
    } else {
      notifier_.reset();
    }
  }
  fd_.reset();
}

void UdpListener::OnReadable() {
  if (dispatching_) return;  // a handler ran a nested event loop
  dispatching_ = true;
  bool drained = false;
  bool quiet = false;  // the last wake-up was at least a rest ago
  if (noRestWhenQuiet_) {
    const auto now = std::chrono::steady_clock::now();
    quiet = now - lastWake_ >= rest_after_drain_;
    lastWake_ = now;
  }
  int handed = 0;
  for (unsigned round = 0; round < kBatchesPerWake && fd_.valid(); ++round) {
    batch_->Reset();
    const int count = recvmmsg(fd_.get(), batch_->headers.data(), kBatchSize, MSG_DONTWAIT, nullptr);
    if (count <= 0) {
      // Other errors than EAGAIN come back with the next wake-up, with no rest before it.
      drained = count == 0 || errno == EAGAIN || errno == EWOULDBLOCK;
      break;
    }
    for (int i = 0; i < count && fd_.valid(); ++i) {
      const msghdr& h = batch_->headers[i].msg_hdr;
      const SenderName& name = batch_->senders[i];
      const auto* bytes = static_cast<const unsigned char*>(h.msg_iov->iov_base);
      const std::size_t length = batch_->headers[i].msg_len;
      if ((h.msg_flags & MSG_TRUNC) != 0) ++cut_datagrams_;
      if (dualStack_) {
        const std::span<const unsigned char, 16> address(name.v6.sin6_addr.s6_addr, 16);
        handler_(Datagram{IpAddress::FromIpv6(address), ntohs(name.v6.sin6_port), {bytes, length}});
      } else {
        const std::uint32_t address = ntohl(name.v4.sin_addr.s_addr);
        handler_(Datagram{IpAddress::FromIpv4(address), ntohs(name.v4.sin_port), {bytes, length}});
      }
    }
    // The drop count rides along with datagrams; the last one has the newest.
    msghdr& last = batch_->headers[count - 1].msg_hdr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&last); c != nullptr; c = CMSG_NXTHDR(&last, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
        std::memcpy(&kernel_drops_, CMSG_DATA(c), sizeof kernel_drops_);
      }
    }
    handed += count;
    if (count < static_cast<int>(kBatchSize)) {
      drained = true;
      break;
    }
  }
  dispatching_ = false;
  if (drained && !(quiet && handed == 1)) Rest();
}

void UdpListener::Rest() {
  // A handler that stopped the listener leaves nothing to rest; one that
  // started it anew leaves a fresh socket, which may rest as well.
  if (rest_after_drain_.count() <= 0 || !notifier_ || !fd_.valid()) return;
  notifier_->setEnabled(false);
  rest_->start(rest_after_drain_);
}

void UdpListener::EndRest() {
  // The notifier reports at once what arrived during the rest.
  if (notifier_ && fd_.valid()) notifier_->setEnabled(true);
}

}  // namespace platform
