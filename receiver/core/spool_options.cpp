/*
 * Turns the parsed command-line values into SpoolOptions, refusing a byte bound given without a
 * folder.
 */
#include "receiver/core/spool_options.h"

#include "common/receiver_options.h"

namespace receiver {

bool ReadSpoolOptions(const std::map<std::string, std::string>& values, SpoolOptions& out, std::string& error) {
  receiver_options::Values given;
  if (!receiver_options::Read(values, receiver_options::Group::Spool, given, error)) return false;
  if (given.spoolBytes && !given.spoolDir) {
    error = "--spool-bytes needs --spool-dir";
    return false;
  }
  SpoolOptions options;
  options.folder = given.spoolDir.value_or("");
  if (given.spoolBytes) options.bytes = static_cast<std::uint64_t>(*given.spoolBytes);
  // Reached only after both checks, so a refusal leaves `out` as the caller had it.
  out = std::move(options);
  return true;
}

}  // namespace receiver
