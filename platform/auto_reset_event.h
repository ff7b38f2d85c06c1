// An in-process auto-reset event: Set() lets one Wait() through and then
// closes again. Signals do not count: two Set() calls before one Wait() give
// one wake. Any thread may set or wait.
#pragma once

#include <condition_variable>
#include <mutex>

namespace platform {

class AutoResetEvent {
 public:
  void Set();
  // Blocks until the event is set, then resets it.
  void Wait();
  // Whether a thread is blocked in Wait() now: lets a test know that a
  // thread has come back to its wait.
  bool HasWaiter() const;

 private:
  mutable std::mutex mutex_;
  int waiters_ = 0;
  std::condition_variable cv_;
  bool signalled_ = false;
};

}  // namespace platform
