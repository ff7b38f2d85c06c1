// TMonDisp: the display thread, which paces the display. It sleeps on
// FifoEvent; at each wake it takes DispText and has the main thread show it
// (UpdateMemo, handed to the main thread, which the display thread waits for),
// so the notification handler itself does no display work. After each update
// it lets at least kMemoPause pass before it takes the next batch: at a high
// rate the memo is then updated a few times a second, with everything drained
// meanwhile, instead of once per notification.
//
// Why a thread of its own, when the widget work runs on the main thread all
// the same: the pause and the wait for the event must not hold the main
// thread, which drains the ring, writes the log files and answers the
// receiver's notifications meanwhile; and the event, not a timer, wakes it, so
// a quiet server shows the first line at once and costs nothing while idle.
//
// Life: the thread starts in the constructor and at once waits. Terminate()
// (then FifoEvent.Set(), which the main window does on a real close) lets it
// end at its next wake, or at once from the pause after an update, without
// touching the memo again; the main thread does not wait for that. The
// destructor, on the main thread, does the same and waits for the thread,
// running an UpdateMemo it hands over meanwhile itself, so that neither waits
// for the other. The event, DispText, the trace and whatever `updateMemo`
// uses must outlive this object.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "platform/auto_reset_event.h"
#include "platform/worker_thread.h"
#include "server/settings/debug_trace.h"
#include "server/view/display_text.h"

namespace server {

class TMonDisp {
 public:
  // Shows a batch of text on the main thread.
  using MemoUpdate = std::function<void(const std::string& text)>;

  // Create on the main thread, which must run a Qt event loop for the memo to
  // be updated. The trace says whether the thread's steps are traced; it is
  // configured before the thread starts.
  TMonDisp(platform::AutoResetEvent& fifoEvent, DisplayText& dispText, DebugTrace& trace, MemoUpdate updateMemo);
  ~TMonDisp();
  TMonDisp(const TMonDisp&) = delete;
  TMonDisp& operator=(const TMonDisp&) = delete;

  // The least time between the end of one memo update and the next batch.
  static constexpr std::chrono::milliseconds kMemoPause{40};

  // Asks the thread to end at its next wake; ends its pause after an update
  // at once. May be called more than once.
  void Terminate();

 private:
  void Execute(platform::WorkerThread& thread);
  // On the main thread, while the display thread waits for it.
  void UpdateMemo();
  // Waits kMemoPause or until Terminate, whichever comes first.
  void PauseAfterUpdate();

  platform::AutoResetEvent& fifoEvent_;
  DisplayText& dispText_;
  DebugTrace& trace_;
  const bool traceThread_;
  const MemoUpdate updateMemo_;

  std::string PendingText;  // the display thread's copy of DispText
  std::atomic<bool> terminated_{false};
  std::mutex pauseMutex_;  // orders Terminate against the pause's wait
  std::condition_variable pauseCv_;
  platform::WorkerThread thread_;  // last: starts once everything above exists
};

}  // namespace server
