#include "sender/core/send_scheduler.h"

namespace sender {

namespace {

constexpr char kSendComplete[] = "Send Complete.\r\n";

constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kSecondsPerMinute = 60;

// 32-bit signed arithmetic that wraps around instead of overflowing.
std::int32_t Wrap32(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

}  // namespace

void SendScheduler::Start() {
  if (settings_.CountTimeSetting == RunLength::Time) {
    totalSeconds_ = Wrap32(settings_.HoursSetting * kSecondsPerHour + settings_.MinutesSetting * kSecondsPerMinute +
                           settings_.SecondsSetting);
    if (totalSeconds_ == 0) {
      // Nothing to run: the counters are left as they are.
      ShowProgress();
      host_.AppendLine(kSendComplete);
      return;
    }
  }
  BeginRun();
}

void SendScheduler::BeginRun() {
  sendCount_ = 0;
  elapsedSeconds_ = 0;
  running_ = true;
  host_.SetRunning(true, settings_.TimeInterval);
  ShowProgress();
  elapsedSeconds_ = 1;
}

void SendScheduler::Stop() {
  running_ = false;
  host_.SetRunning(false, 0);
}

void SendScheduler::SendTick() {
  if (settings_.CountTimeSetting != RunLength::Count) {
    SendOneDatagram();
  } else if (sendCount_ < settings_.CounterSetting) {
    SendOneDatagram();
  } else {
    Stop();
    ShowProgress();
    host_.AppendLine(kSendComplete);
  }
}

void SendScheduler::SecondTick() {
  ShowProgress();
  if (settings_.CountTimeSetting == RunLength::Time) {
    elapsedSeconds_ = Wrap32(std::int64_t{elapsedSeconds_} + 1);
    if (elapsedSeconds_ > totalSeconds_) {
      Stop();
      host_.AppendLine(kSendComplete);
    }
  }
}

void SendScheduler::ShowProgress() {
  std::string line = "PacketNum: " + std::to_string(packetCount_);
  if (settings_.CountTimeSetting != RunLength::Count) {
    line += ", Seconds: " + std::to_string(elapsedSeconds_) + "/" + std::to_string(totalSeconds_);
  } else {
    line += ", Couunt: " + std::to_string(sendCount_) + "/" + std::to_string(settings_.CounterSetting);
  }
  line += "\r\n";
  host_.AppendLine(line);
}

void SendScheduler::SendOneDatagram() {
  std::string message;
  std::string error;
  if (!generator_.MakeDatagram(packetCount_, message, error)) return Fail(error);
  platform::UdpError sendError;
  if (!client_.Send(settings_.IpAddr, settings_.LocalPort, message, sendError)) {
    return Fail(sendError.step + " \"" + settings_.IpAddr + "\" port " + std::to_string(settings_.LocalPort) + ": (" +
                std::to_string(sendError.code) + ")" + sendError.text + "\r\n");
  }
  sendCount_ = Wrap32(std::int64_t{sendCount_} + 1);
  packetCount_ = Wrap32(std::int64_t{packetCount_} + 1);
}

void SendScheduler::Fail(const std::string& text) {
  if (reportOpen_) {
    ++failuresDuringReport_;
    return;
  }
  reportOpen_ = true;
  host_.ReportError(text);
  reportOpen_ = false;
  if (failuresDuringReport_ > 0) {
    host_.AppendLine("More send errors while the report was open: " + std::to_string(failuresDuringReport_) + "\r\n");
    failuresDuringReport_ = 0;
  }
}

}  // namespace sender
