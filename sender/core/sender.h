// pondrel without its window: the settings and the window placement, the UDP
// client, the message generator and the send scheduler. The window builds one,
// shows what its scheduler reports through SendScheduler::Host, and passes its
// menu items and timer ticks on; tests drive it with no window at all.
#pragma once

#include <string>

#include "common/window_placement.h"
#include "platform/udp_client.h"
#include "sender/core/message_generator.h"
#include "sender/core/send_scheduler.h"
#include "sender/core/send_settings.h"

namespace sender {

// Why the program closes. The sender closes alike for each: there is no state
// beyond the settings that a log-off or an interrupt would handle otherwise.
enum class CloseReason { User, LogOff, Interrupt };

class Sender {
 public:
  // `iniPath` is the settings file; `host` shows the scheduler's lines, its
  // running state and its error reports.
  Sender(std::string iniPath, SendScheduler::Host& host);

  // Reads the settings and the window placement and opens the UDP socket. A
  // socket that cannot be opened is reported on stderr; the program runs on
  // and each send tick then reports its failure.
  void Start();

  // Ends a run under way, without a closing line, and writes the settings
  // back; a failed write is reported on stderr and the next start reads the
  // older values.
  void Close(CloseReason reason);

  SendSettings& settings() { return settings_; }
  // The window keeps this up to date; Close saves it.
  shell::WindowPlacement& placement() { return placement_; }
  const shell::WindowPlacement& placement() const { return placement_; }
  SendScheduler& scheduler() { return scheduler_; }
  const SendScheduler& scheduler() const { return scheduler_; }

 private:
  const std::string iniPath_;
  SendSettings settings_;
  shell::WindowPlacement placement_;
  platform::UdpClient client_;
  MessageGenerator generator_{settings_};
  SendScheduler scheduler_;
};

}  // namespace sender
