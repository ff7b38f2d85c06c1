#include "receiver/listen/stream_options.h"

namespace receiver {

std::vector<shell::ValueOption> StreamOptionList() {
  return {
      {"tcp-port", "port", "Receive syslog over TCP on <port>."},
      {"tls-port", "port", "Receive syslog over TLS on <port>."},
      {"tls-cert", "file", "The server's certificate (PEM) for TLS."},
      {"tls-key", "file", "The server's private key (PEM) for TLS; readable by its owner alone."},
      {"tls-ca", "file", "Require client certificates, verified against these CAs (PEM)."},
      {"stream-max-connections", "n", "TCP and TLS connections open at most, each (default 256)."},
      {"stream-max-per-address", "n", "Connections open at most from one address (default 32)."},
      {"stream-idle-seconds", "s", "Close a connection that sent nothing for <s> seconds (default 300)."},
  };
}

bool ReadStreamOptions(const std::map<std::string, std::string>& values, StreamOptions& out, std::string& error) {
  StreamOptions options;
  for (const auto& [name, text] : values) {
    std::uint64_t number = 0;
    if (name == "tcp-port" || name == "tls-port") {
      if (!shell::ReadDecimal(text, 1, 65535, number)) {
        error = "--" + name + ": not a port: '" + text + "'";
        return false;
      }
      (name == "tcp-port" ? options.tcpPort : options.tlsPort) = static_cast<std::uint16_t>(number);
    } else if (name == "stream-max-connections" || name == "stream-max-per-address") {
      if (!shell::ReadDecimal(text, 1, 100'000, number)) {
        error = "--" + name + ": not a number from 1 to 100000: '" + text + "'";
        return false;
      }
      (name == "stream-max-connections" ? options.limits.maxConnections : options.limits.maxPerAddress) =
          static_cast<int>(number);
    } else if (name == "stream-idle-seconds") {
      if (!shell::ReadDecimal(text, 1, 86'400, number)) {
        error = "--" + name + ": not a number of seconds from 1 to 86400: '" + text + "'";
        return false;
      }
      options.limits.idle = std::chrono::seconds(number);
    } else if (name == "tls-cert") {
      options.tlsCert = text;
    } else if (name == "tls-key") {
      options.tlsKey = text;
    } else if (name == "tls-ca") {
      options.tlsCa = text;
    }
  }
  if (options.tlsPort && (options.tlsCert.empty() || options.tlsKey.empty())) {
    error = "--tls-port needs --tls-cert and --tls-key";
    return false;
  }
  out = std::move(options);
  return true;
}

}  // namespace receiver
