#include "sender/core/sender.h"

#include <utility>

#include "platform/report.h"

namespace sender {

Sender::Sender(std::string iniPath, SendScheduler::Host& host)
    : iniPath_(std::move(iniPath)), scheduler_(settings_, generator_, client_, host) {}

void Sender::Start() {
  ReadSenderSettings(iniPath_, placement_, settings_);
  if (const platform::Error err = client_.Open(); !err.ok()) platform::ReportError("UDP socket", err);
}

void Sender::Close(CloseReason /*reason*/) {
  if (scheduler_.running()) scheduler_.Stop();
  if (const platform::Error err = WriteSenderSettings(iniPath_, placement_, settings_); !err.ok()) {
    platform::ReportError("writing " + iniPath_, err);
  }
}

}  // namespace sender
