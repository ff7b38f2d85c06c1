/*
 * Tells a first start from a later one by a named mutex, and asks an existing window to the front.
 */
#include "common/single_instance.h"

#include <cerrno>

#include "platform/report.h"
#include "platform/window_messages.h"

namespace shell {

bool BringRunningInstanceForward(std::string_view windowClass, std::string_view caption) {
  platform::Window running;
  if (!platform::FindWindow(windowClass, caption, running).ok()) return false;
  if (platform::Error err = platform::SetForegroundWindow(running); !err.ok()) {
    platform::ReportError("foreground request", err);
  }
  // True means the window was found, even if the request failed.
  return true;
}

bool SingleInstance::Claim(std::string_view name) {
  if (platform::IsNamedMutexHeld(name)) return false;
  const platform::Error err = platform::NamedMutex::Create(name, mark_);
  // Tested before other errors: the mutex was taken after the check above.
  if (err.code() == EWOULDBLOCK) return false;
  if (!err.ok()) platform::ReportError(name, err);
  return true;
}

}  // namespace shell
