// Waiting for a condition that another thread or process makes true, without
// running any events: a bound against a hang, not a measure of speed.
#pragma once

#include <chrono>
#include <thread>

// Asks `done` every 2 ms until it holds; false after `limit`.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
