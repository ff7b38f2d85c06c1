#include "server/alerts/alert_event.h"

#include <utility>

#include "common/syslog/syslog_fields.h"
#include "server/view/line_view.h"
#include "server/view/status_text.h"

namespace server {

AlertEvent MakeAlertEvent(std::string rule, std::string_view line, std::uint64_t more) {
  const SyslogFields fields = ParseLogLine(line);
  AlertEvent event;
  event.rule = std::move(rule);
  if (fields.priority) event.severity = fields.priority->severity;
  event.received = std::string(fields.received);
  event.sender = std::string(fields.sender);
  // As the view shows them with UTF-8 as text: the stored escapes decoded.
  event.host = ShownLineUtf8(fields.host, true);
  event.app = ShownLineUtf8(fields.app, true);
  event.message = ShownLineUtf8(fields.message, true);
  event.line = ShownLineUtf8(line, false);
  event.more = more;
  return event;
}

std::string MoreText(std::uint64_t more) { return more == 0 ? std::string() : " and " + Grouped(more) + " more"; }

std::string AlertBody(const AlertEvent& event) {
  std::string head = event.host;
  if (!event.app.empty()) head += (head.empty() ? "" : " ") + event.app;
  std::string body = head.empty() ? event.message : head + ": " + event.message;
  return body + MoreText(event.more);
}

}  // namespace server
