#include "platform/auto_reset_event.h"

namespace platform {

void AutoResetEvent::Set() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    // A thread that comes to Wait() later finds the flag under the mutex, so
    // only a thread already blocked needs the notification.
    wake = waiters_ > 0;
  }
  if (wake) cv_.notify_one();
}

void AutoResetEvent::Wait() {
  std::unique_lock lock(mutex_);
  ++waiters_;
  cv_.wait(lock, [this] { return signalled_; });
  --waiters_;
  signalled_ = false;
}

bool AutoResetEvent::HasWaiter() const {
  std::lock_guard lock(mutex_);
  return waiters_ > 0;
}

}  // namespace platform
