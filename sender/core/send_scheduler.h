// pondrel's send scheduler: from Start to the end of a run it sends one
// datagram per send tick, counts what it sent, and writes progress lines.
//
// A run ends after CounterSetting datagrams (RunLength::Count), after
// HoursSetting:MinutesSetting:SecondsSetting (RunLength::Time), or by Stop.
// Any other stored run length runs until Stop. The scheduler keeps no clock:
// the window calls SendTick at every send tick and SecondTick every second
// while a run is on, so tests drive it tick by tick.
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
#include "sender/core/message_generator.h"
#include "sender/core/send_settings.h"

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
    // for 0 or less); the Start, ClearPacketNum and Setup items disabled. Not running:
    // timers off and the three items enabled again.
    virtual void SetRunning(bool running, std::int32_t intervalMs) = 0;
    // Shows the error of a failed send tick and returns when the user has
    // closed the report.
    virtual void ReportError(const std::string& text) = 0;
  };

  SendScheduler(const SendSettings& settings, MessageGenerator& generator, platform::UdpClient& client, Host& host)
      : settings_(settings), generator_(generator), client_(client), host_(host) {}

  // Begins a run; a time-mode run of no seconds ends at once with its lines.
  void Start();
  // Ends a run under way, without a line.
  void Stop();
  // The next datagram carries packet number 0 again.
  void ClearPacketCount() { packetCount_ = 0; }
  // One datagram, or the end of a count-mode run that has sent its count.
  void SendTick();
  // The progress line, and the end of a time-mode run that has had its time.
  void SecondTick();
  // Appends the progress line of the current mode.
  void ShowProgress();

  bool running() const { return running_; }
  std::int32_t packetCount() const { return packetCount_; }
  std::int32_t sendCount() const { return sendCount_; }
  std::int32_t elapsedSeconds() const { return elapsedSeconds_; }
  std::int32_t totalSeconds() const { return totalSeconds_; }

 private:
  void BeginRun();
  void SendOneDatagram();
  void Fail(const std::string& text);

  const SendSettings& settings_;
  MessageGenerator& generator_;
  platform::UdpClient& client_;
  Host& host_;

  bool running_ = false;
  std::int32_t packetCount_ = 0;     // sent since program start or the last ClearPacketCount
  std::int32_t sendCount_ = 0;       // sent in the current run
  std::int32_t elapsedSeconds_ = 0;  // seconds counter of the current run
  std::int32_t totalSeconds_ = 0;    // length of a time-mode run, set by Start

  // One error report at a time: failures while one is on screen are counted
  // and told in the memo once it is closed.
  bool reportOpen_ = false;
  int failuresDuringReport_ = 0;
};

}  // namespace sender
