// The receiver's stream listeners as its command line sets them: the server
// starts it with --tcp-port, --tls-* and the limits when TCP or TLS is
// switched on, and with none of them otherwise (common/receiver_options.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "receiver/listen/stream_listener.h"

namespace receiver {

struct StreamOptions {
  std::optional<std::uint16_t> tcpPort;
  std::optional<std::uint16_t> tlsPort;
  std::string tlsCert;  // PEM files; the CA file is optional: with it,
  std::string tlsKey;   // client certificates are required and verified
  std::string tlsCa;
  StreamListener::Limits limits;
};

// Reads the values the parser found. False, with `error` saying why, for a
// value receiver_options::Read refuses, or --tls-port without both
// --tls-cert and --tls-key.
bool ReadStreamOptions(const std::map<std::string, std::string>& values, StreamOptions& out, std::string& error);

}  // namespace receiver
