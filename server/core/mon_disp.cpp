#include "server/core/mon_disp.h"

#include <new>
#include <utility>

namespace server {

TMonDisp::TMonDisp(platform::AutoResetEvent& fifoEvent, DisplayText& dispText, DebugTrace& trace, MemoUpdate updateMemo)
    : fifoEvent_(fifoEvent),
      dispText_(dispText),
      trace_(trace),
      traceThread_(trace.Traces(TraceStep::DisplayThread)),
      updateMemo_(std::move(updateMemo)),
      thread_([this](platform::WorkerThread& thread) { Execute(thread); }) {}

TMonDisp::~TMonDisp() {
  Terminate();
  fifoEvent_.Set();
  // Not a stop of thread_: an update the thread has already taken its text
  // for still reaches the memo, run here while the main thread waits.
  thread_.Join();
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

void TMonDisp::Execute(platform::WorkerThread& thread) {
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
    // False only once thread_ is stopping, which its destructor does after
    // this loop has ended: then there is nothing left to show.
    if (!thread.Synchronize([this] { UpdateMemo(); })) break;
    // Whatever is drained meanwhile waits in DispText for the next batch.
    PauseAfterUpdate();
  }
}

void TMonDisp::UpdateMemo() {
  if (traceThread_) trace_.DebugLog("WaitForSingleObject-Signal.\r\n");
  updateMemo_(PendingText);
}

}  // namespace server
