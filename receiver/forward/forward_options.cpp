/*
 * Turns the parsed command-line values into ForwardOptions. The shared reader may refuse them
 * first; what it gives is laid over the struct's defaults, and then the rules that tie options
 * together are checked. The caller's result is written only at the end, so a refusal leaves it as
 * it was.
 */
#include "receiver/forward/forward_options.h"

#include <utility>

#include "common/receiver_options.h"

namespace receiver {

// ReadForwardOptions casts the transport's number straight to the enum, so the word table and the
// enum must keep the same order.
static_assert(receiver_options::kTransportWords[static_cast<int>(ForwardOptions::Transport::Udp)] == "udp" &&
              receiver_options::kTransportWords[static_cast<int>(ForwardOptions::Transport::Tcp)] == "tcp" &&
              receiver_options::kTransportWords[static_cast<int>(ForwardOptions::Transport::Tls)] == "tls");

bool ReadForwardOptions(const std::map<std::string, std::string>& values, std::optional<ForwardOptions>& out,
                        std::string& error) {
  receiver_options::Values given;
  if (!receiver_options::Read(values, receiver_options::Group::Forward, given, error)) return false;
  ForwardOptions options;
  options.host = given.forwardHost.value_or("");
  // Left alone when not given, so that the struct's default of 514 stands.
  if (given.forwardPort) options.port = static_cast<std::uint16_t>(*given.forwardPort);
  if (given.forwardTransport) options.transport = static_cast<ForwardOptions::Transport>(*given.forwardTransport);
  options.caFile = given.forwardCa.value_or("");
  options.certFile = given.forwardCert.value_or("");
  options.keyFile = given.forwardKey.value_or("");
  if (given.forwardAddHeader) options.addHeader = *given.forwardAddHeader == 1;
  if (given.forwardQueueBytes) options.queueBytes = static_cast<std::uint64_t>(*given.forwardQueueBytes);
  options.diskFolder = given.forwardSpoolDir.value_or("");
  if (given.forwardSpoolBytes) options.diskBytes = static_cast<std::uint64_t>(*given.forwardSpoolBytes);
  // A bound of 0 counts as not given, so a folder with 0 bytes is refused just like a folder
  // alone.
  if (options.diskFolder.empty() != (options.diskBytes == 0)) {
    error = "--forward-spool-dir and --forward-spool-bytes go together";
    return false;
  }
  if (!options.diskFolder.empty() && options.diskFolder.front() != '/') {
    error = "--forward-spool-dir must be a full path";
    return false;
  }
  if (options.certFile.empty() != options.keyFile.empty()) {
    error = "--forward-cert and --forward-key go together";
    return false;
  }
  // The other options are checked all the same, so that a mistake shows
  // before forwarding is switched on.
  if (given.forwardHost) {
    out = std::move(options);
  } else {
    out.reset();
  }
  return true;
}

}  // namespace receiver
