/*
 * Builds the text by appending to one string, so an error without advice of its own ends right
 * after the system's words.
 */
#include "common/syslog/listen_failure.h"

#include <cerrno>

#include "common/error_text.h"

std::string ListenFailureText(std::uint16_t port, int err, std::string_view receiverPath) {
  std::string text = "Cannot listen on UDP port " + std::to_string(port) + ": " + GetErrorText(err);
  // Both conditions must hold: EACCES on port 514 gets the setcap advice, on port 5514 only the
  // error text.
  if (err == EACCES && port < 1024) {
    text +=
        "Ports below 1024 are kept for root. Either give veltrad_rp the right to use them, once:\n  sudo setcap "
        "cap_net_bind_service=+ep ";
    text += receiverPath;
    text += "\nor choose a port above 1023 in Setup, which applies at once.";
  } else if (err == EADDRINUSE) {
    text +=
        "Another program (a system syslog daemon, or another veltrad_rp) already receives on this port. "
        "Stop it, or choose another port in Setup, which applies at once.";
  }
  return text;
}
