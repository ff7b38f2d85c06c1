#include "sender/send_scheduler.h"

namespace sender {

namespace {

constexpr char kSendComplete[] = "Send Complete.\r\n";

// 32-bit signed arithmetic that wraps around instead of overflowing.
std::int32_t Wrap32(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

}  // namespace

void SendScheduler::Start1Click() {
  if (settings_.CountTimeSetting == 1) {
    TotalSeconds_ = Wrap32(std::int64_t{settings_.HoursSetting} * 3600 + std::int64_t{settings_.MinutesSetting} * 60 +
                           settings_.SecondsSetting);
    if (TotalSeconds_ == 0) {
      // Nothing to run: the counters are left as they are.
      CurrentMonitor();
      host_.AppendLine(kSendComplete);
      return;
    }
  }
  BeginRun();
}

void SendScheduler::BeginRun() {
  SendCount_ = 0;
  ElapsedSeconds_ = 0;
  running_ = true;
  host_.SetRunning(true, settings_.TimeInterval);
  CurrentMonitor();
  ElapsedSeconds_ = 1;
}

void SendScheduler::EndRun() {
  running_ = false;
  host_.SetRunning(false, 0);
}

void SendScheduler::Stop1Click() { EndRun(); }

void SendScheduler::Timer1Timer() {
  if (settings_.CountTimeSetting != 0) {
    SendOneDatagram();
  } else if (SendCount_ < settings_.CounterSetting) {
    SendOneDatagram();
  } else {
    EndRun();
    CurrentMonitor();
    host_.AppendLine(kSendComplete);
  }
}

void SendScheduler::Timer2Timer() {
  CurrentMonitor();
  if (settings_.CountTimeSetting == 1) {
    ElapsedSeconds_ = Wrap32(std::int64_t{ElapsedSeconds_} + 1);
    if (ElapsedSeconds_ > TotalSeconds_) {
      EndRun();
      host_.AppendLine(kSendComplete);
    }
  }
}

void SendScheduler::CurrentMonitor() {
  std::string line = "PacketNum: " + std::to_string(PacketNum_);
  if (settings_.CountTimeSetting != 0) {
    line += ", Seconds: " + std::to_string(ElapsedSeconds_) + "/" + std::to_string(TotalSeconds_);
  } else {
    line += ", Couunt: " + std::to_string(SendCount_) + "/" + std::to_string(settings_.CounterSetting);
  }
  line += "\r\n";
  host_.AppendLine(line);
}

void SendScheduler::SendOneDatagram() {
  std::string message;
  std::string error;
  if (!generator_.MakeDummyData(PacketNum_, message, error)) return Fail(error);
  platform::UdpError sendError;
  if (!client_.Send(settings_.IpAddr, settings_.LocalPort, message, sendError)) {
    return Fail(sendError.step + " \"" + settings_.IpAddr + "\" port " + std::to_string(settings_.LocalPort) +
                ": (" + std::to_string(sendError.code) + ")" + sendError.text + "\r\n");
  }
  SendCount_ = Wrap32(std::int64_t{SendCount_} + 1);
  PacketNum_ = Wrap32(std::int64_t{PacketNum_} + 1);
}

void SendScheduler::Fail(const std::string& text) {
  // Ticks can arrive before ReportError returns; without this check each further failure would
  // open another report.
  if (reportOpen_) {
    ++failuresDuringReport_;
    return;
  }
  reportOpen_ = true;
  host_.ReportError(text);
  reportOpen_ = false;
  if (failuresDuringReport_ > 0) {
    host_.AppendLine("More send errors while the report was open: " + std::to_string(failuresDuringReport_) +
                     "\r\n");
    failuresDuringReport_ = 0;
  }
}

}  // namespace sender
