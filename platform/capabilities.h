// The capabilities of a process that is started with some (a system service
// given CAP_NET_BIND_SERVICE by systemd) and passes them on to one program it
// starts rather than use them itself.
//
// Under no_new_privs (which systemd's hardening options imply for a service
// that is not root) an exec grants a program's file capabilities only as far
// as the starting process's permitted set holds them: a server with none
// starts a receiver that cannot bind port 514, whatever `setcap` gave its
// file. A server that keeps the capability in its permitted set, and in no
// other, uses none itself (its effective set is empty, and it never raises
// it), hands none to a program whose file carries none (the inheritable and
// ambient sets are empty), and its receiver, whose file carries
// cap_net_bind_service=ep, gets it as before.
#pragma once

#include <cstdint>

#include "platform/error.h"

namespace platform {

// The process's capability sets, one bit per capability (CAP_NET_BIND_SERVICE
// is bit 10), as /proc/self/status shows them.
struct CapabilitySets {
  std::uint64_t effective = 0;
  std::uint64_t permitted = 0;
  std::uint64_t inheritable = 0;
  std::uint64_t ambient = 0;
};

// Reads the sets of this process (its calling thread). Fails in "capget" or
// "prctl".
Error ReadCapabilities(CapabilitySets& sets);

// Empties the effective, inheritable and ambient sets and keeps the permitted
// one (above), for the calling thread and the threads it starts later: call
// it before the program starts any. Without any capability this changes
// nothing. Fails in
// "capget", "capset" or "prctl"; the sets are then as they were, or with the
// ambient set already empty.
Error KeepCapabilitiesForProgramFilesOnly();

}  // namespace platform
