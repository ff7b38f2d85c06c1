// A UDP listener: one socket bound to every local interface on a port, read
// from the owner's Qt event loop. The socket is a dual-stack IPv6 one on "::",
// which takes IPv4 datagrams as well (their senders come as IPv4-mapped
// addresses, handed over as the IPv4 address); where the system has no IPv6
// it is an IPv4 socket on 0.0.0.0.
//
// While active, the listener reads whatever the socket holds in batches
// (recvmmsg) whenever it becomes readable, and hands the datagrams to the
// handler one at a time, in the order they arrived, on the thread that started
// it. Each wake-up hands over at most a bounded number of datagrams and then
// returns to the event loop, so the owner's other events (window messages,
// timers) get their turn during a flood; the kernel keeps the rest in the
// socket's receive buffer, which is asked to be large for that reason.
//
// A wake-up whose last read emptied the socket is followed by a rest
// (kDefaultRestAfterDrain, 5 ms, unless SetRestAfterDrain says otherwise):
// the listener stops watching the socket for that long, and what arrives
// meanwhile waits in the receive buffer to be read in one batch when the rest
// ends. At moderate rates this turns a wake-up, a read and a hand-on for every
// datagram into one for many (at 50,000 a second, a few hundred wake-ups
// instead of tens of thousands); the first datagram after a quiet time is
// still handed over at once, a later one waits at most the rest, and a
// wake-up that read full batches (a flood) is followed by no rest.
// With SetNoRestWhenQuiet, a wake-up that handed over a single datagram no
// sooner than the rest after the one before it is followed by no rest
// either: at a trickle every datagram is alone in its wake-up all the same,
// and the rest would only add the timer's wake-up and two changes of the
// watched sockets for each.
//
// A datagram longer than kMaxDatagram bytes is cut to its first kMaxDatagram.
//
// Threads: create, use and destroy it on one thread that runs a Qt event loop.
// Stop() may be called from inside the handler or during a rest; no datagram
// is handed over after it returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/error.h"
#include "platform/ip_address.h"
#include "platform/unique_fd.h"

class QSocketNotifier;
class QTimer;

namespace platform {

class UdpListener {
 public:
  static constexpr std::size_t kMaxDatagram = 8192;
  // What the listener asks the kernel to buffer for it.
  static constexpr int kReceiveBufferBytes = 64 * 1024 * 1024;
  static constexpr std::chrono::milliseconds kDefaultRestAfterDrain{5};

  struct Datagram {
    IpAddress sender;                     // the sender's address
    std::uint16_t port;                   // the sender's port
    std::span<const unsigned char> data;  // valid during the handler call only
  };
  using Handler = std::function<void(const Datagram&)>;

  UdpListener();
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  // Binds [::]:`port` for IPv6 and IPv4 (0: a free port the kernel picks)
  // and starts handing datagrams to `handler`. When IPv6 is not available
  // (no AF_INET6 sockets, or no "::" to bind), binds 0.0.0.0:`port` instead;
  // dual_stack() tells which. A listener that is active already is stopped
  // first. Fails with the error of "socket", "setsockopt", "bind" or
  // "getsockname", naming the address ("[::]:514", or "0.0.0.0:514" for
  // IPv4 only): EADDRINUSE when the port is taken, EACCES when binding it is
  // not allowed.
  Error Start(std::uint16_t port, Handler handler);

  // For tests: the next starts behave as on a system without IPv6.
  void SetIpv6Unavailable(bool unavailable) { ipv6Unavailable_ = unavailable; }

  // Closes the socket; datagrams still in it are lost. A rest under way ends
  // with it.
  void Stop();

  // How long the listener rests after a wake-up that emptied the socket; 0:
  // never (every datagram wakes it). Takes effect from the next rest on; the
  // timer counts whole milliseconds, with the system's timer precision.
  void SetRestAfterDrain(std::chrono::milliseconds rest) { rest_after_drain_ = rest; }
  std::chrono::milliseconds rest_after_drain() const { return rest_after_drain_; }
  // Whether a lone datagram after a quiet time is followed by no rest (see
  // above); off unless set.
  void SetNoRestWhenQuiet(bool on) { noRestWhenQuiet_ = on; }

  bool active() const { return fd_.valid(); }
  // Whether the socket takes IPv6 as well as IPv4, once started.
  bool dual_stack() const { return dualStack_; }
  // The port bound, once started.
  std::uint16_t port() const { return port_; }
  // The receive buffer the kernel granted, in bytes.
  int receive_buffer_bytes() const { return receive_buffer_bytes_; }
  // Datagrams the kernel dropped because the receive buffer was full, as last
  // reported with a received datagram (SO_RXQ_OVFL); stays 0 where the kernel
  // does not report it.
  std::uint32_t kernel_drops() const { return kernel_drops_; }
  // Datagrams handed over cut to kMaxDatagram bytes since the start.
  std::uint64_t cut_datagrams() const { return cut_datagrams_; }

 private:
  struct Batch;
  void OnReadable();
  void Rest();
  void EndRest();
  // A socket of `family` bound to every address on `port` (every_address.h).
  Error Open(int family, std::uint16_t port, UniqueFd& fd, std::uint16_t& bound);

  UniqueFd fd_;
  Handler handler_;
  std::unique_ptr<Batch> batch_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QTimer> rest_;  // single shot; runs while the notifier is off for a rest
  std::chrono::milliseconds rest_after_drain_ = kDefaultRestAfterDrain;
  bool noRestWhenQuiet_ = false;
  std::chrono::steady_clock::time_point lastWake_;  // while noRestWhenQuiet_
  std::uint16_t port_ = 0;
  int receive_buffer_bytes_ = 0;
  std::uint32_t kernel_drops_ = 0;
  std::uint64_t cut_datagrams_ = 0;
  bool dispatching_ = false;
  bool dualStack_ = false;
  bool ipv6Unavailable_ = false;
};

}  // namespace platform
