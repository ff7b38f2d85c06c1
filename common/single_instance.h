// Each program runs once per runtime folder. The first start takes the
// program's named mutex and keeps it for its whole life; a later start finds
// it held and only brings the running program forward.
#pragma once

#include <string_view>

#include "platform/named_mutex.h"

namespace shell {

// Asks the running program's window (found by class and caption) to come to
// the front; a hidden window stays hidden. False when there is no such window.
// A request that cannot be made is reported on stderr.
bool BringRunningInstanceForward(std::string_view windowClass, std::string_view caption);

class SingleInstance {
 public:
  // Takes the mark `name`. True for the first start: the mark is held until
  // this object goes, or it could not be taken at all (reported on stderr;
  // this start works, but a later one is not recognised as a second start).
  // False when another process holds the mark, also when two programs start at
  // the same moment and the other one took it first.
  bool Claim(std::string_view name);

 private:
  platform::NamedMutex mark_;
};

}  // namespace shell
