// Waiting for a condition while the main thread's Qt events run.
#pragma once

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>

// Runs the main thread's events until `done` holds; false after `limit`.
// `done` is asked once per turn, so it may consume what it looks at.
template <typename Done>
bool PumpUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
