#include "server/mon_disp.h"

#include <chrono>
#include <new>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

namespace server {

TMonDisp::TMonDisp(platform::AutoResetEvent& fifoEvent, DisplayText& dispText, DebugTrace& trace,
                   MemoUpdate updateMemo)
    : fifoEvent_(fifoEvent),
      dispText_(dispText),
      trace_(trace),
      traceThread_(trace.Traces(TraceStep::DisplayThread)),
      updateMemo_(std::move(updateMemo)),
      thread_([this] { Execute(); }) {}

TMonDisp::~TMonDisp() {
  Terminate();
  fifoEvent_.Set();
  std::unique_lock lock(endMutex_);
  while (!ended_) {
    // The thread may be waiting for an UpdateMemo queued to this (the main)
    // thread; run it, or it would wait for us while we wait for it.
    lock.unlock();
    QCoreApplication::sendPostedEvents(&mainThread_, QEvent::MetaCall);
    lock.lock();
    endCv_.wait_for(lock, std::chrono::milliseconds(5), [this] { return ended_; });
  }
  lock.unlock();
  thread_.join();
}

void TMonDisp::Terminate() {
  {
    std::lock_guard lock(pauseMutex_);
    terminated_.store(true);
  }
  pauseCv_.notify_all();
}

void TMonDisp::PauseAfterUpdate() {
  std::unique_lock lock(pauseMutex_);
  pauseCv_.wait_for(lock, kMemoPause, [this] { return terminated_.load(); });
}

void TMonDisp::Execute() {
  while (!terminated_.load()) {
    fifoEvent_.Wait();
    if (terminated_.load()) {
      if (trace_.TracesToFile(TraceStep::DisplayThread)) {
        try {
          trace_.DebugLog("Terminated Thread.\r\n");
        } catch (const std::bad_alloc&) {
          // The trace is lost; the thread still ends.
        }
      }
      break;
    }
    PendingText = dispText_.Take();
    QMetaObject::invokeMethod(&mainThread_, [this] { UpdateMemo(); }, Qt::BlockingQueuedConnection);
    // Whatever is drained meanwhile waits in DispText for the next batch.
    PauseAfterUpdate();
  }
  std::lock_guard lock(endMutex_);
  ended_ = true;
  endCv_.notify_all();
}

void TMonDisp::UpdateMemo() {
  if (traceThread_) trace_.DebugLog("WaitForSingleObject-Signal.\r\n");
  updateMemo_(PendingText);
}

}  // namespace server
