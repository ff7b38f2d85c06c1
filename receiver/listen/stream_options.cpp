/*
 * Turns the parsed command line values into StreamOptions, built in a local copy so that the
 * caller's `out` changes only when every check has passed.
 */
#include "receiver/listen/stream_options.h"

#include <chrono>
#include <utility>

#include "common/receiver_options.h"

namespace receiver {

bool ReadStreamOptions(const std::map<std::string, std::string>& values, StreamOptions& out, std::string& error) {
  receiver_options::Values given;
  if (!receiver_options::Read(values, receiver_options::Group::Stream, given, error)) return false;
  StreamOptions options;
  if (given.tcpPort) options.tcpPort = static_cast<std::uint16_t>(*given.tcpPort);
  if (given.tlsPort) options.tlsPort = static_cast<std::uint16_t>(*given.tlsPort);
  // A file not given becomes an empty string, so the check below treats absent and empty alike.
  options.tlsCert = given.tlsCert.value_or("");
  options.tlsKey = given.tlsKey.value_or("");
  options.tlsCa = given.tlsCa.value_or("");
  // A limit not given keeps its default from StreamListener::Limits, such as 256 connections.
  if (given.maxConnections) options.limits.maxConnections = static_cast<int>(*given.maxConnections);
  if (given.maxPerAddress) options.limits.maxPerAddress = static_cast<int>(*given.maxPerAddress);
  if (given.idleSeconds) options.limits.idle = std::chrono::seconds(*given.idleSeconds);
  // Only the port asks for the files: a certificate or key without --tls-port passes.
  if (options.tlsPort && (options.tlsCert.empty() || options.tlsKey.empty())) {
    error = "--tls-port needs --tls-cert and --tls-key";
    return false;
  }
  out = std::move(options);
  return true;
}

}  // namespace receiver
