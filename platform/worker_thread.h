// A thread that runs one body function and can hand work to the thread that
// owns it: Synchronize(fn) runs fn on the owner's thread and returns once it
// has run, so the body sees what fn did and fn may touch what only the owner
// thread may (widgets). The owner is the thread that constructs the object; it
// runs the hand-overs from its Qt event loop, or from Join().
//
// Stopping: RequestStop() (any thread, any number of times) makes every later
// Synchronize return false without running its function, and cancels one that
// waits for the owner and has not started; one already running on the owner
// thread finishes first. The destructor requests stop and then joins, so it
// cannot wait for a hand-over while the body waits for it: the body's only
// wait on the owner ends with the stop. A body that waits on anything else
// (an event, a socket) must be woken by the caller before the destructor or
// Join(), by its own means.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include <QEvent>
#include <QObject>

namespace platform {

class WorkerThread {
 public:
  // Runs on the new thread; it is given the object to call Synchronize and
  // StopRequested on.
  using Body = std::function<void(WorkerThread& self)>;

  // Starts the thread at once. Create on a thread that runs a Qt event loop,
  // or that calls Join() to serve the hand-overs.
  explicit WorkerThread(Body body);
  // On the owner thread: RequestStop(), then Join(). Must not be reached from
  // inside a hand-over's function.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // From the body only. Runs `fn` on the owner thread and returns true once it
  // has run; an exception from `fn` is thrown here. Returns false at once,
  // without running `fn`, once a stop was requested, or when the stop comes
  // before the owner thread has started it.
  bool Synchronize(const std::function<void()>& fn);

  // From any thread; idempotent. Does not wake a body that waits on anything
  // but Synchronize.
  void RequestStop();
  bool StopRequested() const;

  // On the owner thread: waits until the body has returned, running its
  // hand-overs meanwhile without the event loop (they are not cancelled), and
  // joins it. The caller must have told the body to end. Not from inside a
  // hand-over's function. Later calls return at once.
  void Join();

  // Whether the body is blocked in Synchronize with its function not started:
  // lets a test know that the hand-over is waiting for the owner thread.
  bool HandOverWaiting() const;

 private:
  // The one hand-over in flight: the body waits in Synchronize until it is
  // done or cancelled, so there is never more than one.
  enum class Slot { Empty, Waiting, Running, Done, Cancelled };

  // Lives on the owner thread: the event posted to it with each hand-over
  // runs the hand-over there.
  class Receiver : public QObject {
   public:
    explicit Receiver(WorkerThread& worker) : worker_(worker) {}

   protected:
    void customEvent(QEvent* event) override;

   private:
    WorkerThread& worker_;
  };

  // On the owner thread: runs the waiting hand-over, if any. Called from the
  // event posted with it, and from Join(); whichever comes first runs it.
  void RunWaiting(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // slot_, stopRequested_ or bodyEnded_
  bool stopRequested_ = false;
  bool bodyEnded_ = false;
  Slot slot_ = Slot::Empty;
  const std::function<void()>* handOver_ = nullptr;  // valid while slot_ is Waiting or Running
  std::exception_ptr handOverError_;

  Receiver receiver_{*this};
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace platform
