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

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

}  // namespace platform
