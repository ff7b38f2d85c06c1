#include "common/single_instance.h"

#include <cerrno>

#include "platform/report.h"

namespace shell {

bool SingleInstance::Claim(std::string_view name) {
  if (platform::IsNamedMutexHeld(name)) return false;
  const int err = platform::NamedMutex::Create(name, mark_);
  if (err == EWOULDBLOCK) return false;
  if (err != 0) platform::ReportError(name, err);
  return true;
}

}  // namespace shell
