// Fuzz target for the syslog field parser. The first byte chooses what the
// rest is: even, a datagram that the log line builder stores as a line (so
// the parser sees real heads and escapes); odd, a line as it is (any bytes at
// all, as a damaged file could hold).
// Invariants of every line:
//   * every field lies inside the line (an empty one may point nowhere);
//   * the parser does not throw (it is noexcept: a throw would terminate);
//   * a PRI, when there is one, is in range, and is the one the PRI step
//     alone finds at the start of the payload;
//   * a line the builder made gives its sender, port and whole payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "common/syslog/log_line.h"
#include "common/syslog/syslog_fields.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void RequireInside(std::string_view field, std::string_view line) {
  if (field.empty()) return;
  Require(field.data() >= line.data() && field.data() + field.size() <= line.data() + line.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool raw = (data[0] & 1) != 0;
  const std::span<const unsigned char> rest(data + 1, size - 1);
  static LogLineBuilder builder;
  const std::string_view line = raw ? std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size())
                                    : builder.Build(LocalTime{2024, 3, 5, 14, 7, 9, 42}, 0x7F000001, 514, rest);
  const SyslogFields f = ParseLogLine(line);
  for (std::string_view field : {f.received, f.sender, f.portText, f.payload, f.timestamp, f.zone, f.host, f.app,
                                 f.procId, f.msgId, f.structuredData, f.message}) {
    RequireInside(field, line);
  }
  if (f.priority) {
    Require(f.priority->facility >= 0 && f.priority->facility <= 23);
    Require(f.priority->severity >= 0 && f.priority->severity <= 7);
  }
  const std::optional<SyslogPriority> alone = ParseSyslogPriority(f.payload);
  Require(alone.has_value() == f.priority.has_value());
  if (alone) Require(alone->facility == f.priority->facility && alone->severity == f.priority->severity);
  Require((f.format == SyslogFormat::kNone) == !f.priority);
  if (!raw) {
    Require(f.received == "2024-03-05 14:07:09.042" && f.sender == "127.0.0.1" && f.port == 514);
    Require(f.payload.data() + f.payload.size() + 2 == line.data() + line.size());
  }
  return 0;
}
