// Forwarding as the receiver's command line sets it: the server starts it
// with --forward-host (and the others it needs) when every received message
// is also to go to a collector, and with none of them otherwise
// (common/receiver_options.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace receiver {

struct ForwardOptions {
  enum class Transport { Udp, Tcp, Tls };
  static constexpr std::uint64_t kDefaultQueueBytes = std::uint64_t{64} << 20;
  // How long the close waits for the queue to go out.
  static constexpr std::chrono::milliseconds kDefaultCloseGrace{3'000};

  std::string host;  // a name or an address
  std::uint16_t port = 514;
  Transport transport = Transport::Tcp;
  std::string caFile;    // TLS: verify the collector against these; the system's CAs without
  std::string certFile;  // TLS: the client's certificate and key, both or neither
  std::string keyFile;
  bool addHeader = false;  // wrap a message without a PRI in a header of our own
  std::uint64_t queueBytes = kDefaultQueueBytes;
  // The disk queue beyond queueBytes: its private folder (empty: none, as
  // without --forward-spool-dir) and the bound of its files' bytes.
  std::string diskFolder;
  std::uint64_t diskBytes = 0;
  // Not on the command line: tests shorten it.
  std::chrono::milliseconds closeGrace = kDefaultCloseGrace;

  bool operator==(const ForwardOptions&) const = default;
};

// Reads the values the parser found: `out` is set when --forward-host is
// given and left empty otherwise. False, with `error` saying why, for a
// value receiver_options::Read refuses, or only one of --forward-cert and
// --forward-key (also without --forward-host, when forwarding stays off).
bool ReadForwardOptions(const std::map<std::string, std::string>& values, std::optional<ForwardOptions>& out,
                        std::string& error);

}  // namespace receiver
