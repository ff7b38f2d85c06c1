#include "common/syslog/priority.h"

#include <cstddef>

std::optional<SyslogPriority> ParseSyslogPriority(std::string_view message) {
  if (message.empty() || message[0] != '<') return std::nullopt;
  int value = 0;
  std::size_t at = 1;
  for (; at < message.size() && at <= 3 && message[at] >= '0' && message[at] <= '9'; ++at) {
    value = value * 10 + (message[at] - '0');
  }
  // A fourth digit stops the loop short of the ">" as any other byte would.
  if (at == 1 || at >= message.size() || message[at] != '>' || value > 191) return std::nullopt;
  return SyslogPriority{.facility = value / 8, .severity = value % 8};
}
