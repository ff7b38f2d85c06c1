// veltrad --service: the server as a system service, without any window,
// tray icon or dialog. It runs the same server::Server as the window does,
// with the receiver under it, but everything that would be shown goes to
// stderr (which the journal keeps), the ini file is only read, the status is
// kept as a file (status_file.h) beside the ring in the runtime folder, and
// the requests come as signals: SIGHUP reads the ini file again as Setup's
// OK would take it (Server::ReloadSettings), SIGTERM and SIGINT are the real
// close of the window (the receiver closed, the ring flushed to the files).
//
// The alert rules' actions that need no desktop run as in the window (a
// program, a file); a notification is a line on stderr, and the tray's mark
// and the sound are left out: a service has neither.
#pragma once

#include <memory>
#include <string>

#include "server/core/server.h"

namespace server {

// The status file's name in the runtime folder.
inline constexpr char kStatusFileName[] = "status";

class Service {
 public:
  // `options` as for the window's server; its saveSettings is set false.
  explicit Service(Server::Options options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Starts the server. False when it cannot receive: the reason is on
  // stderr, and the program ends with a failure.
  bool Start();

  // SIGHUP.
  void Reload() { server_.ReloadSettings(); }

  // SIGTERM or SIGINT: the real close. The program may end after it.
  void Stop();

  Server& Core() { return server_; }

 private:
  class Alerting;

  Server server_;
  std::unique_ptr<Alerting> alerting_;
};

}  // namespace server
