// The daily log files over a real ring, a real log folder and a fake clock
// that the test moves tick by tick, as the 200 ms timer would see it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/error_text.h"
#include "common/time_stamp.h"
#include "fake_clock.h"
#include "file_text.h"
#include "ring_fixture.h"
#include "server/logfiles/log_files.h"
#include "server/logfiles/log_sink.h"
#include "server/settings/debug_trace.h"
#include "server/settings/server_settings.h"
#include "temp_dir.h"

using namespace server;

inline constexpr std::size_t kStamp = 24;  // "YYYY-MM-DD hh:mm:ss.mmm "

// GetErrorText without the CR LF that ends it.
inline std::string ErrorText(int err) {
  const std::string text = GetErrorText(err);
  return text.substr(0, text.size() - 2);
}

// The messages of the trace file, time stamps taken off, each without its CR LF.
inline std::vector<std::string> Messages(const std::string& trace) {
  std::vector<std::string> messages;
  std::size_t start = 0;
  for (std::size_t end; (end = trace.find("\r\n", start)) != std::string::npos; start = end + 2) {
    messages.push_back(trace.substr(start + kStamp, end - start - kStamp));
  }
  EXPECT_EQ(start, trace.size()) << "a trace line without its CR LF";
  return messages;
}

// Line k, as the receiver would store it: unique and easy to check for order.
inline std::string NumberedLine(unsigned k, std::size_t fill = 40) {
  char head[16];
  std::snprintf(head, sizeof head, "L%08u ", k);
  return head + std::string(fill, static_cast<char>('a' + k % 26)) + "\r\n";
}

// Real files, unless the test makes the sink fail: an open refused with
// `openError`, or a disk that takes only `room` more bytes and then reports
// ENOSPC, keeping what it took. So a failing disk is tested without root.
// `appended` names the file of every append, in order.
class FailingSink : public LogSink {
 public:
  int openError = 0;
  std::optional<std::size_t> room;
  std::vector<std::string> appended;

  Steps Append(const std::string& path, std::string_view first, std::string_view second) override {
    appended.push_back(path.substr(path.rfind('/') + 1));
    if (openError != 0) return {openError, EBADF, EBADF, EBADF, 0};
    if (!room) return files_.Append(path, first, second);
    const std::size_t fits = std::min(*room, first.size() + second.size());
    const std::size_t ofFirst = std::min(fits, first.size());
    Steps steps = files_.Append(path, first.substr(0, ofFirst), second.substr(0, fits - ofFirst));
    *room -= steps.written;
    if (fits < first.size() + second.size() && steps.write == 0) steps.write = ENOSPC;
    return steps;
  }

 private:
  FileLogSink files_;
};

class LogFilesTest : public RingTest {
 protected:
  static constexpr auto kTick = std::chrono::milliseconds(200);

  void SetUp() override {
    RingTest::SetUp();
    settings_.LogSaveFolder = logDir_.path().string();
    trace_.SetMode(2);
    log_.AttachRing(ring_);
  }

  // Starts the server at `t`: the file name from the clock.
  void StartAt(FakeClock::Time t) {
    clock_.Set(t);
    log_.Start();
  }

  // Ticks every 200 ms after the clock's present moment up to `end`.
  void TickUntil(FakeClock::Time end) {
    while (clock_.Now() + kTick <= end) {
      clock_.Set(clock_.Now() + kTick);
      log_.Tick();
    }
  }

  // Puts lines [first, first + count) into the ring, as the receiver does.
  std::string Receive(unsigned first, unsigned count) {
    std::string all;
    for (unsigned k = first; k < first + count; ++k) {
      const std::string line = NumberedLine(k);
      EXPECT_TRUE(WriteFifo(line, *ring_)) << "the ring refused line " << k;
      all += line;
    }
    return all;
  }

  // Line k as the receiver stamps it at the clock's present moment.
  std::string StampedLine(unsigned k) const { return TimeStampText(FakeClock::Split(clock_.Now())) + NumberedLine(k); }

  // Lines [first, first + count), stamped now, put into the ring.
  std::string ReceiveStamped(unsigned first, unsigned count) {
    std::string all;
    for (unsigned k = first; k < first + count; ++k) {
      const std::string line = StampedLine(k);
      EXPECT_TRUE(WriteFifo(line, *ring_)) << "the ring refused line " << k;
      all += line;
    }
    return all;
  }

  // Stores `bytes` at WP, which need not end a line: what only a writer that
  // is not the receiver leaves (the receiver publishes whole lines), so that
  // a drain sees the beginning of a line without the rest.
  void StoreBytes(std::string_view bytes) {
    std::int32_t wp = ring_->WP;
    for (char c : bytes) {
      ring_->Data[wp] = static_cast<unsigned char>(c);
      wp = (wp + 1) % FIFO_SIZE;
    }
    ring_->WP = wp;
  }

  std::string LogPath(const std::string& name) const { return logDir_.file(name); }
  std::string LogText(const std::string& name) const { return ReadFile(LogPath(name)); }
  std::string TraceText() const { return ReadFile(traceFile_); }

  TempDir logDir_;
  TempDir traceDir_;
  std::string traceFile_ = traceDir_.file("DebugLog.txt");
  FakeClock clock_{At(2026, 12, 15, 10, 0, 0)};
  ServerSettings settings_;
  DebugTrace trace_{traceFile_, clock_.AsClock()};
  FailingSink sink_;
  LogFiles log_{settings_, trace_, clock_.AsClock(), &sink_};
};
