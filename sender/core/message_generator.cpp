#include "sender/core/message_generator.h"

#include <cstdio>

#include "common/error_text.h"
#include "platform/file_head.h"

namespace sender {

std::string SampleMessage(const LocalTime& t, std::int32_t packetNum) {
  // 23 characters of time, " PacketNum:" and up to 11 characters of number.
  char head[64];
  const int n = std::snprintf(head, sizeof head, "%4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d.%3.3d PacketNum:%8.8d", t.Year,
                              t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Millisecond, static_cast<int>(packetNum));
  std::string message(head, static_cast<std::size_t>(n));
  message += " xxx.xxx.xxx.xxx(xxx) <xx> ";
  message += "[INSPECT] PP[01] TCP xxx.xxx.xxx.xxx:xxxxx > xxx.xxx.xxx.xxx:xxxxx";
  message += " (xxxx/xx/xx xx:xx:xx)";
  message += "\r\n";
  return message;
}

bool MessageGenerator::MakeDatagram(std::int32_t packetNum, std::string& message, std::string& error) {
  if (!settings_.DummyDataFromFile) {
    message = SampleMessage(LocalTimeNow(), packetNum);
    return true;
  }
  std::size_t read = 0;
  if (const platform::Error err = platform::ReadFileHead(settings_.DummyDataFileName, buffer_, read); !err.ok()) {
    error = std::string(err.call()) + " \"" + settings_.DummyDataFileName + "\": " + GetErrorText(err.code());
    return false;
  }
  message.assign(buffer_.data(), read);
  return true;
}

}  // namespace sender
