// Single-instance marks: named mutexes that exist exactly as long as the
// process that created them.
//
// A named mutex is a lock file "<runtime folder>/<name>" on which the holder
// keeps an exclusive flock(2) for as long as a NamedMutex object lives. The
// kernel drops the lock when the holder ends in any way, SIGKILL included, so
// a crashed program never blocks the next start. The lock file itself stays;
// removing it would let two starts lock two different files of one name.
// Lock descriptors are close-on-exec, so a started child never holds the mark.
#pragma once

#include <string_view>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace platform {

// True while another live process holds the mutex `name` (or this process
// through another NamedMutex). Takes nothing that outlasts the call: it
// probes with a shared lock and drops it at once. Errors read as "not held".
bool IsNamedMutexHeld(std::string_view name);

class NamedMutex {
 public:
  NamedMutex() = default;

  // Takes the mutex `name` and keeps it until `mutex` is destroyed or
  // assigned. Fails with EWOULDBLOCK ("flock") when another process holds it
  // (also when two programs start at the same moment: the loser should act as
  // a second start), or with the error of the runtime folder or of the lock
  // file's "open".
  static Error Create(std::string_view name, NamedMutex& mutex);

  bool held() const { return fd_.valid(); }

 private:
  UniqueFd fd_;
};

}  // namespace platform
