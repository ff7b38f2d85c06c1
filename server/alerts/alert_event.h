// What an alert rule's actions are given when a line matches: the rule, the
// line's fields and how many matches the rule's rate limit held back since
// its last action. Every action (the desktop notification, the tray, a
// sound, a program run, a file of the matching lines) takes this and nothing
// else, so that what a sender wrote reaches each of them as data only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

struct AlertEvent {
  std::string rule;      // the rule's name
  int severity = -1;     // 0 (emergency) .. 7 (debug); -1 when the line has no PRI
  std::string received;  // the receiver's time stamp, "2024-03-05 14:07:09.042"
  std::string sender;    // the sender's address as the line names it
  std::string host;      // the payload's fields, UTF-8 (escapes decoded), empty when absent
  std::string app;
  std::string message;
  std::string line;        // the stored line as it is, without its CR LF
  std::uint64_t more = 0;  // matches held back by the rate limit since the rule's last action
};

// The event of `line` (a stored line, with or without its CR LF) for `rule`.
AlertEvent MakeAlertEvent(std::string rule, std::string_view line, std::uint64_t more = 0);

// The text that follows an action's own words when matches were held back:
// " and 1,234 more"; empty for none.
std::string MoreText(std::uint64_t more);

// A notification's body: "host app: message" as far as the line has them,
// then MoreText.
std::string AlertBody(const AlertEvent& event);

}  // namespace server
