// Many descriptors watched for reading through one epoll set, which the
// owner's Qt event loop watches with a single QSocketNotifier: a wake-up costs
// the same however many descriptors are idle, where a notifier for each would
// have the event loop poll every one of them on every wake-up.
//
// The set is level-triggered: a descriptor that still has bytes after the
// owner's reads is reported again at the next wake-up, so a read that stops
// early (for fairness, or for want of room) strands nothing.
//
// Threads: create, use and destroy it on one thread that runs a Qt event loop;
// not from inside its own handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <sys/epoll.h>

#include "platform/error.h"
#include "platform/unique_fd.h"

class QSocketNotifier;

namespace platform {

class EpollSet {
 public:
  // What one wake-up found ready: each descriptor's key, once. Valid during
  // the handler's call only.
  struct Ready {
    std::uint64_t key;
    std::uint32_t events;  // EPOLLIN, EPOLLRDHUP, EPOLLHUP, EPOLLERR, EPOLLOUT
  };
  using Handler = std::function<void(std::span<const Ready> ready)>;

  // The most descriptors one wake-up reports; the rest come at the next.
  static constexpr int kReadyMax = 256;

  EpollSet();
  ~EpollSet();
  EpollSet(const EpollSet&) = delete;
  EpollSet& operator=(const EpollSet&) = delete;

  // Makes the set and starts watching it; `handler` gets the descriptors
  // ready at each wake-up. Fails with the error of "epoll_create1".
  Error Open(Handler handler);

  // Watches `fd` for reading (and its end) under `key`. The descriptor stays
  // the caller's; Remove it before closing it. Fails with the error of
  // "epoll_ctl".
  Error Add(int fd, std::uint64_t key);
  // Watches `fd` for room to write as well, or no more. Fails with the error
  // of "epoll_ctl".
  Error WatchWrite(int fd, std::uint64_t key, bool on);
  // Stops watching `fd`: a wake-up after this does not report it.
  void Remove(int fd);

  // While off, no wake-up comes, whatever is ready; on again, what is ready
  // wakes the owner at once.
  void SetWatching(bool on);
  bool watching() const;

 private:
  void OnReadable();

  UniqueFd epoll_;
  Handler handler_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::vector<epoll_event> events_ = std::vector<epoll_event>(kReadyMax);
  std::vector<Ready> ready_;
  bool dispatching_ = false;
};

}  // namespace platform
