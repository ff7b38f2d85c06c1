// Lines of a made-up day file, as the server stores them: 159-byte lines
// from a few dozen hosts and apps, every severity, now and then a message
// with UTF-8 (stored escaped). The same seed gives the same lines. For the
// history's search bench and tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "common/syslog/log_line.h"

inline std::string DayFileLines(std::size_t count, unsigned seed = 1) {
  static constexpr std::array<const char*, 10> kApps = {"sshd",    "kernel", "cron", "nginx", "systemd",
                                                        "postfix", "dhcpd",  "smbd", "app",   "sudo"};
  static constexpr std::array<const char*, 12> kTexts = {
      "Accepted password for alice from 10.0.4.17 port 52114 ssh2",
      "Failed password for root from 203.0.113.9 port 40022 ssh2",
      "eth0: link up, 1000 Mbps full duplex",
      "error: connection to database failed, retrying in 5 s",
      "GET /index.html HTTP/1.1 200 5120 \"-\" \"curl/7.88\"",
      "Started Session 4711 of user bob.",
      "DHCPACK on 10.0.7.88 to 52:54:00:12:34:56 via eth1",
      "warning: disk /dev/sda1 is 91% full",
      "Benutzer m\xC3\xBC"
      "ller in M\xC3\xBC"
      "nchen angemeldet",
      "job done in 12 ms, next run at 03:00",
      "authentication failure; logname= uid=0 euid=0 tty=/dev/pts/1",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E: ok",
  };
  std::mt19937 random(seed);
  LogLineBuilder builder;
  std::string lines;
  lines.reserve(count * 170);
  for (std::size_t n = 0; n < count; ++n) {
    const auto pick = [&](std::size_t size) { return static_cast<std::size_t>(random() % size); };
    const std::size_t ms = n * 86'400'000 / (count + 1);
    const LocalTime time{2024,
                         3,
                         5,
                         static_cast<std::uint16_t>(ms / 3'600'000),
                         static_cast<std::uint16_t>(ms / 60'000 % 60),
                         static_cast<std::uint16_t>(ms / 1000 % 60),
                         static_cast<std::uint16_t>(ms % 1000)};
    const std::size_t host = pick(40);
    const int facility = static_cast<int>(pick(24));
    const int severity = static_cast<int>(pick(8));
    const char* app = kApps[pick(kApps.size())];
    std::string datagram = "<" + std::to_string(facility * 8 + severity) + ">Mar  5 " + (time.Hour < 10 ? "0" : "") +
                           std::to_string(time.Hour) + ":" + (time.Minute < 10 ? "0" : "") +
                           std::to_string(time.Minute) + ":" + (time.Second < 10 ? "0" : "") +
                           std::to_string(time.Second) + " host" + (host < 10 ? "0" : "") + std::to_string(host) + " " +
                           app + "[" + std::to_string(100 + pick(30000)) + "]: " + kTexts[pick(kTexts.size())] +
                           " seq=" + std::to_string(n) + " ";
    // A stored line of 159 bytes, as the kit's: the datagram padded with
    // words or cut to fit after "time sender(514) " (escapes make it longer).
    const std::uint32_t sender = 0x0A000000u | static_cast<std::uint32_t>(1 + host);
    const std::size_t senderText = host + 1 < 10 ? 8 : 9;  // "10.0.0.7", "10.0.0.17"
    const std::size_t size = 159 - 2 - (23 + 1 + senderText + 6);
    while (datagram.size() < size) datagram += "pad ";
    datagram.resize(size);
    lines +=
        builder.Build(time, sender, 514, {reinterpret_cast<const unsigned char*>(datagram.data()), datagram.size()});
  }
  return lines;
}
