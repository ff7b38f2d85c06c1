// Calls `send(n)` for n = 0, 1, 2, ... from a thread of its own, `perSecond`
// of them a second on average (every millisecond, as many as are due), until
// Stop. A send that returns false is counted as a failure; the number counts
// as sent either way. For the tests that stream numbered lines at a steady
// rate while a program is stopped, killed or restarted.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

class PacedSender {
 public:
  PacedSender(int perSecond, std::function<bool(int n)> send)
      : perSecond_(perSecond), send_(std::move(send)), thread_([this] { Run(); }) {}
  ~PacedSender() { Stop(); }
  PacedSender(const PacedSender&) = delete;
  PacedSender& operator=(const PacedSender&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The numbers 0 .. Sent() - 1 have gone out.
  int Sent() const { return sent_.load(); }
  // Sends that failed (none are expected on loopback).
  int Failures() const { return failures_.load(); }

 private:
  void Run() {
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; !stop_;) {
      const std::chrono::duration<double> passed = std::chrono::steady_clock::now() - start;
      const auto due = static_cast<int>(passed.count() * perSecond_);
      for (; n < due && !stop_; ++n) {
        if (!send_(n)) ++failures_;
        sent_.store(n + 1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  const int perSecond_;
  const std::function<bool(int n)> send_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::atomic<int> failures_{0};
  std::thread thread_;  // last: it runs once everything else is there
};
