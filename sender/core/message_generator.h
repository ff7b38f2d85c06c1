// The contents of pondrel's datagrams: the built-in sample line, stamped with
// the local time and the packet number, or the first bytes of a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/time_stamp.h"
#include "sender/core/send_settings.h"

namespace sender {

// The most bytes of the file that one datagram carries.
inline constexpr std::size_t kDummyDataFileBytes = 8192;

// "YYYY-MM-DD hh:mm:ss.mmm PacketNum:nnnnnnnn" and the fixed texts, CR LF:
// 159 bytes while the packet number has at most eight digits (a longer
// number is written whole).
std::string SampleMessage(const LocalTime& time, std::int32_t packetNum);

class MessageGenerator {
 public:
  explicit MessageGenerator(const SendSettings& settings) : settings_(settings) {}

  // Sets `message` to the next datagram's bytes: the sample line of the
  // current local time, or (DummyDataFromFile) the first kDummyDataFileBytes
  // bytes of DummyDataFileName, read anew for every call and sent unchanged.
  // A file that cannot be opened or read gives false, leaves `message` alone
  // and sets `error` to the failed call, the file name and the system's text
  // for the error.
  bool MakeDatagram(std::int32_t packetNum, std::string& message, std::string& error);

 private:
  const SendSettings& settings_;
  // One buffer for every read: the generator runs on the main thread only.
  std::array<char, kDummyDataFileBytes> buffer_{};
};

}  // namespace sender
