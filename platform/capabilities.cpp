#include "platform/capabilities.h"

#include <cerrno>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The two 32-bit words of each set, as the kernel's version 3 interface
// takes them.
struct RawSets {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

Error Get(RawSets& raw) {
  if (syscall(SYS_capget, &raw.header, raw.data) != 0) return Error::FromErrno("capget");
  return Error();
}

std::uint64_t Joined(std::uint32_t low, std::uint32_t high) { return std::uint64_t{high} << 32 | low; }

}  // namespace

Error ReadCapabilities(CapabilitySets& sets) {
  RawSets raw;
  if (Error err = Get(raw); !err.ok()) return err;
  CapabilitySets read;
  read.effective = Joined(raw.data[0].effective, raw.data[1].effective);
  read.permitted = Joined(raw.data[0].permitted, raw.data[1].permitted);
  read.inheritable = Joined(raw.data[0].inheritable, raw.data[1].inheritable);
  for (int cap = 0; cap < 64; ++cap) {
    const int is = prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0);
    if (is < 0) {
      if (errno == EINVAL) break;  // beyond the last capability this kernel knows
      return Error::FromErrno("prctl");
    }
    if (is == 1) read.ambient |= std::uint64_t{1} << cap;
  }
  sets = read;
  return Error();
}

Error KeepCapabilitiesForProgramFilesOnly() {
  // The ambient set first: a capability can be ambient only while it is
  // inheritable, and emptying that set would empty this one anyway.
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) return Error::FromErrno("prctl");
  RawSets raw;
  if (Error err = Get(raw); !err.ok()) return err;
  for (__user_cap_data_struct& word : raw.data) {
    word.effective = 0;
    word.inheritable = 0;
  }
  if (syscall(SYS_capset, &raw.header, raw.data) != 0) return Error::FromErrno("capset");
  return Error();
}

}  // namespace platform
