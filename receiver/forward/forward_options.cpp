#include "receiver/forward/forward_options.h"

namespace receiver {

std::vector<shell::ValueOption> ForwardOptionList() {
  return {
      {"forward-host", "host", "Forward every received message to the collector <host>."},
      {"forward-port", "port", "The collector's port (default 514)."},
      {"forward-transport", "udp|tcp|tls", "How to forward (default tcp)."},
      {"forward-ca", "file", "TLS: verify the collector against these CAs (PEM); default: the system's."},
      {"forward-cert", "file", "TLS: the client certificate (PEM), with --forward-key."},
      {"forward-key", "file", "TLS: the client key (PEM); readable by its owner alone."},
      {"forward-add-header", "yes|no", "Give a message without a syslog PRI a header (default no)."},
      {"forward-queue-bytes", "n", "Bytes of messages kept while the collector is away (default 67108864)."},
  };
}

bool ReadForwardOptions(const std::map<std::string, std::string>& values, std::optional<ForwardOptions>& out,
                        std::string& error) {
  ForwardOptions options;
  bool hasHost = false;
  for (const auto& [name, text] : values) {
    if (!name.starts_with("forward-")) continue;
    std::uint64_t number = 0;
    if (name == "forward-host") {
      if (text.empty()) {
        error = "--forward-host: empty";
        return false;
      }
      options.host = text;
      hasHost = true;
    } else if (name == "forward-port") {
      if (!shell::ReadDecimal(text, 1, 65535, number)) {
        error = "--forward-port: not a port: '" + text + "'";
        return false;
      }
      options.port = static_cast<std::uint16_t>(number);
    } else if (name == "forward-transport") {
      if (text == "udp") {
        options.transport = ForwardOptions::Transport::Udp;
      } else if (text == "tcp") {
        options.transport = ForwardOptions::Transport::Tcp;
      } else if (text == "tls") {
        options.transport = ForwardOptions::Transport::Tls;
      } else {
        error = "--forward-transport: not udp, tcp or tls: '" + text + "'";
        return false;
      }
    } else if (name == "forward-add-header") {
      if (text != "yes" && text != "no") {
        error = "--forward-add-header: not yes or no: '" + text + "'";
        return false;
      }
      options.addHeader = text == "yes";
    } else if (name == "forward-queue-bytes") {
      if (!shell::ReadDecimal(text, 1, ForwardOptions::kQueueBytesMax, number)) {
        error = "--forward-queue-bytes: not a number from 1 to 1099511627776: '" + text + "'";
        return false;
      }
      options.queueBytes = number;
    } else if (name == "forward-ca") {
      options.caFile = text;
    } else if (name == "forward-cert") {
      options.certFile = text;
    } else if (name == "forward-key") {
      options.keyFile = text;
    }
  }
  if (options.certFile.empty() != options.keyFile.empty()) {
    error = "--forward-cert and --forward-key go together";
    return false;
  }
  // The other options are checked all the same, so that a mistake shows
  // before forwarding is switched on.
  if (hasHost) {
    out = std::move(options);
  } else {
    out.reset();
  }
  return true;
}

}  // namespace receiver
