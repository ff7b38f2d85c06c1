// The receiver's stream listeners as its command line sets them: the server
// starts it with --tcp-port, --tls-* and the limits when TCP or TLS is
// switched on, and with none of them otherwise.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/command_line.h"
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

// The options, for the command line parser.
std::vector<shell::ValueOption> StreamOptionList();

// Reads the values the parser found. False, with `error` saying why, for a
// port outside 1..65535, a limit outside its range, or --tls-port without
// both --tls-cert and --tls-key.
bool ReadStreamOptions(const std::map<std::string, std::string>& values, StreamOptions& out, std::string& error);

}  // namespace receiver
