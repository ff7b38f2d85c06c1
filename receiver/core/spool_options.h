// The receiver's overflow spool as its command line gives it
// (common/receiver_options.h): --spool-dir and --spool-bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace receiver {

struct SpoolOptions {
  std::string folder;  // empty: no spool, a line the ring has no room for is dropped
  std::uint64_t bytes = std::uint64_t{1024} << 20;
  bool on() const { return !folder.empty(); }
};

// Reads the values the parser found. False, with `error` saying why, for a
// value receiver_options::Read refuses or --spool-bytes without --spool-dir.
bool ReadSpoolOptions(const std::map<std::string, std::string>& values, SpoolOptions& out, std::string& error);

}  // namespace receiver
