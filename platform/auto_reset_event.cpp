#include "platform/auto_reset_event.h"

namespace platform {

void AutoResetEvent::Set() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_one();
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
