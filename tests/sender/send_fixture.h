// The sender's scheduler and generator, wired to a recording window and to a
// real UDP client whose destination is a catcher on 127.0.0.1.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_check.h"
#include "platform/udp_client.h"
#include "sender/core/message_generator.h"
#include "sender/core/send_scheduler.h"
#include "sender/core/send_settings.h"
#include "temp_dir.h"
#include "udp_catcher.h"

// The packet number that a sample datagram carries.
inline int PacketNumberOf(const std::string& datagram) {
  const size_t at = datagram.find("PacketNum:");
  return at == std::string::npos ? -1 : std::stoi(datagram.substr(at + 10, 8));
}

// What the scheduler did to its window.
class RecordingHost : public sender::SendScheduler::Host {
 public:
  void AppendLine(const std::string& line) override { lines.push_back(line); }
  void SetRunning(bool on, std::int32_t intervalMs) override {
    running = on;
    interval = intervalMs;
    ++runningChanges;
  }
  void ReportError(const std::string& text) override {
    reports.push_back(text);
    if (whileReportOpen) whileReportOpen();
  }

  std::string last() const { return lines.empty() ? std::string() : lines.back(); }

  std::vector<std::string> lines;
  bool running = false;
  std::int32_t interval = -1;
  int runningChanges = 0;
  std::vector<std::string> reports;
  // Runs inside ReportError, as the ticks of a nested event loop would.
  std::function<void()> whileReportOpen;
};

class SendFixture : public ::testing::Test {
 protected:
  SendFixture() {
    // Loopback only: the default destination is never sent to.
    settings.IpAddr = "127.0.0.1";
    settings.LocalPort = catcher.port();
    EXPECT_TRUE(Succeeded(client.Open()));
  }

  // Writes `bytes` to a file in the test's folder and sends from it.
  void SendFromFile(const std::string& bytes) {
    settings.DummyDataFromFile = true;
    settings.DummyDataFileName = tmp.file("dummy.bin");
    WriteFile(settings.DummyDataFileName, bytes);
  }

  static void WriteFile(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
  }

  UdpCatcher catcher;
  TempDir tmp;
  sender::SendSettings settings;
  sender::MessageGenerator generator{settings};
  platform::UdpClient client;
  RecordingHost host;
  sender::SendScheduler scheduler{settings, generator, client, host};
};
