#include "platform/epoll_set.h"

#include <cerrno>
#include <utility>

#include <QSocketNotifier>

namespace platform {

EpollSet::EpollSet() { ready_.reserve(kReadyMax); }

EpollSet::~EpollSet() = default;

Error EpollSet::Open(Handler handler) {
  UniqueFd fd(epoll_create1(EPOLL_CLOEXEC));
  if (!fd.valid()) return Error::FromErrno("epoll_create1");
  epoll_ = std::move(fd);
  handler_ = std::move(handler);
  notifier_ = std::make_unique<QSocketNotifier>(epoll_.get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { OnReadable(); });
  return Error();
}

namespace {

Error Control(int epoll, int op, int fd, std::uint64_t key, bool write) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | (write ? EPOLLOUT : 0u);
  event.data.u64 = key;
  if (epoll_ctl(epoll, op, fd, &event) != 0) return Error::FromErrno("epoll_ctl");
  return Error();
}

}  // namespace

Error EpollSet::Add(int fd, std::uint64_t key) { return Control(epoll_.get(), EPOLL_CTL_ADD, fd, key, false); }

Error EpollSet::WatchWrite(int fd, std::uint64_t key, bool on) {
  return Control(epoll_.get(), EPOLL_CTL_MOD, fd, key, on);
}

void EpollSet::Remove(int fd) {
  // Fails only for a descriptor that is not in the set, which then has
  // nothing to remove.
  (void)epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

void EpollSet::SetWatching(bool on) {
  if (notifier_) notifier_->setEnabled(on);
}

bool EpollSet::watching() const { return notifier_ && notifier_->isEnabled(); }

void EpollSet::OnReadable() {
  if (dispatching_) return;  // a handler ran a nested event loop
  const int count = epoll_wait(epoll_.get(), events_.data(), kReadyMax, 0);
  // EINTR, or nothing ready after all: the notifier comes back while
  // something is.
  if (count <= 0) return;
  ready_.clear();
  for (int i = 0; i < count; ++i) ready_.push_back(Ready{events_[i].data.u64, events_[i].events});
  dispatching_ = true;
  handler_(ready_);
  dispatching_ = false;
}

}  // namespace platform
