/*
 * Runs the server with stderr in place of a window. The constructor builds the server and gives it
 * a view of stderr writers, Start brings it up and only then attaches the alert actions, and Stop
 * requests the end before it closes.
 */
#include "server/core/service.h"

#include <utility>

#include "platform/report.h"
#include "server/alerts/alert_event.h"

namespace server {

namespace {

// Applied in the initializer list, because server_ takes its options when it is built.
Server::Options ServiceOptions(Server::Options options) {
  options.saveSettings = false;
  return options;
}

}  // namespace

class Service::Alerting : public AlertActions {
 public:
  explicit Alerting(Server& server) : server_(server) {}
  void Notify(const AlertRule& /*rule*/, const AlertEvent& event) override {
    platform::ReportText("alert " + event.rule + ": " + AlertBody(event));
  }
  void RunProgram(const AlertRule& rule, const AlertEvent& event) override {
    server_.AlertRuleActions().RunProgram(rule, event);
  }
  void WriteFile(const AlertRule& rule, const AlertEvent& event) override {
    server_.AlertRuleActions().WriteFile(rule, event);
  }

 private:
  Server& server_;
};

Service::Service(Server::Options options)
    : server_(ServiceOptions(std::move(options))), alerting_(std::make_unique<Alerting>(server_)) {
  const auto toStderr = [](const std::string& text) { platform::ReportText(text); };
  Server::View view;
  view.showMessage = toStderr;
  view.tell = toStderr;
  server_.SetView(std::move(view));
}

// alerting_ is declared after server_ and so is destroyed first; a pointer left in the engine
// would dangle while the server is torn down.
Service::~Service() {
  // The engine outlives the actions: it must not call them.
  server_.Engine().Alerts().SetActions(nullptr);
}

bool Service::Start() {
  std::string failure;
  if (!server_.Start(std::nullopt, failure)) {
    platform::ReportFailure("cannot receive without the receive ring", platform::WithoutLineBreaks(failure));
    return false;
  }
  // A failed start has returned above, so the engine gets these actions only when the server runs.
  server_.Engine().Alerts().SetActions(alerting_.get());
  return true;
}

void Service::Stop() {
  server_.RequestEnd(EndRequest::LogOff);
  // No tray icon: the close is the real one.
  (void)server_.Close(false, true);
}

}  // namespace server
