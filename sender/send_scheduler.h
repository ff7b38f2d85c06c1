// pondrel's send scheduler: from Start to the end of a run it sends one
// datagram per send tick, counts what it sent, and writes progress lines.
//
// A run ends after CounterSetting datagrams (count mode, CountTimeSetting 0),
// after HoursSetting:MinutesSetting:SecondsSetting (time mode, 1), or by Stop.
// Any other CountTimeSetting runs until Stop. The scheduler keeps no clock:
// the window calls Timer1Timer at every send tick and Timer2Timer every
// second while a run is on, so tests drive it tick by tick.
//
// Settings are read from the SendSettings it is given at every use, so a
// change made during a run applies from the next tick; the send interval and
// the run's length are taken at Start.
//
// Threads: main thread only. A failure report may run a nested event loop in
// which further ticks arrive; the scheduler allows for that (see ReportError).
#pragma once

#include <cstdint>
#include <string>

#include "platform/udp_client.h"
#include "sender/message_generator.h"
#include "sender/send_settings.h"

namespace sender {

class SendScheduler {
 public:
  // The window the scheduler drives.
  class Host {
   public:
    virtual ~Host() = default;
    // Appends one line (ending with CR LF) to the progress memo.
    virtual void AppendLine(const std::string& line) = 0;
    // Running: both timers on, the send tick every `intervalMs` (not at all
    // for 0 or less); Start, ClearPacketNum and Setup disabled. Not running:
    // timers off and the three items enabled again.
    virtual void SetRunning(bool running, std::int32_t intervalMs) = 0;
    // Shows the error of a failed send tick and returns when the user has
    // closed the report.
    virtual void ReportError(const std::string& text) = 0;
  };

  SendScheduler(const SendSettings& settings, MessageGenerator& generator, platform::UdpClient& client,
                Host& host)
      : settings_(settings), generator_(generator), client_(client), host_(host) {}

  void Start1Click();
  void Stop1Click();
  void ClearCounter1Click() { PacketNum_ = 0; }
  void Timer1Timer();
  void Timer2Timer();
  // Appends the progress line of the current mode.
  void CurrentMonitor();

  bool running() const { return running_; }
  std::int32_t PacketNum() const { return PacketNum_; }
  std::int32_t SendCount() const { return SendCount_; }
  std::int32_t ElapsedSeconds() const { return ElapsedSeconds_; }
  std::int32_t TotalSeconds() const { return TotalSeconds_; }

 private:
  void BeginRun();
  void EndRun();
  void SendOneDatagram();
  void Fail(const std::string& text);

  const SendSettings& settings_;
  MessageGenerator& generator_;
  platform::UdpClient& client_;
  Host& host_;

  bool running_ = false;
  std::int32_t PacketNum_ = 0;       // sent since program start or the last ClearPacketNum
  std::int32_t SendCount_ = 0;       // sent in the current run
  std::int32_t ElapsedSeconds_ = 0;  // seconds counter of the current run
  std::int32_t TotalSeconds_ = 0;    // length of a time-mode run, set by Start

  // One error report at a time: failures while one is on screen are counted
  // and told in the memo once it is closed.
  bool reportOpen_ = false;
  int failuresDuringReport_ = 0;
};

}  // namespace sender
