#include "platform/worker_thread.h"

#include <stdexcept>
#include <utility>

#include <QMetaObject>

namespace platform {

WorkerThread::WorkerThread(Body body) {
  if (!body) throw std::invalid_argument("WorkerThread: no body");
  thread_ = std::thread([this, body = std::move(body)] {
    // An exception that leaves the body ends the program, as from any thread.
    body(*this);
    {
      std::lock_guard lock(mutex_);
      bodyEnded_ = true;
    }
    changed_.notify_all();
  });
}

WorkerThread::~WorkerThread() {
  RequestStop();
  Join();
}

bool WorkerThread::Synchronize(const std::function<void()>& fn) {
  std::unique_lock lock(mutex_);
  if (stopRequested_) return false;
  slot_ = Slot::Waiting;
  handOver_ = &fn;
  handOverError_ = nullptr;
  // Queued under the lock so that a failure leaves nothing for the owner to
  // find. Qt never calls back into us while it holds its own queue's lock,
  // so the two locks are always taken in this order.
  const bool queued = QMetaObject::invokeMethod(
      &owner_,
      [this] {
        std::unique_lock ownerLock(mutex_);
        RunWaiting(ownerLock);
      },
      Qt::QueuedConnection);
  if (!queued) {
    slot_ = Slot::Empty;
    handOver_ = nullptr;
    throw std::runtime_error("WorkerThread: the hand-over could not be queued to the owner thread");
  }
  changed_.notify_all();  // Join() may be waiting for it
  changed_.wait(lock, [this] { return slot_ == Slot::Done || slot_ == Slot::Cancelled; });
  const bool ran = slot_ == Slot::Done;
  slot_ = Slot::Empty;
  handOver_ = nullptr;
  const std::exception_ptr error = std::exchange(handOverError_, nullptr);
  lock.unlock();
  if (error) std::rethrow_exception(error);
  return ran;
}

void WorkerThread::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    // Not started on the owner thread yet: it never will be. One that is
    // running finishes, and Synchronize waits for it.
    if (slot_ == Slot::Waiting) {
      slot_ = Slot::Cancelled;
      handOver_ = nullptr;
    }
  }
  changed_.notify_all();
}

bool WorkerThread::StopRequested() const {
  std::lock_guard lock(mutex_);
  return stopRequested_;
}

void WorkerThread::Join() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    while (!bodyEnded_) {
      changed_.wait(lock, [this] { return bodyEnded_ || slot_ == Slot::Waiting; });
      RunWaiting(lock);
    }
  }
  thread_.join();
}

bool WorkerThread::HandOverWaiting() const {
  std::lock_guard lock(mutex_);
  return slot_ == Slot::Waiting;
}

void WorkerThread::RunWaiting(std::unique_lock<std::mutex>& lock) {
  // The queued event of a hand-over that Join() ran, or that a stop
  // cancelled, finds nothing here.
  if (slot_ != Slot::Waiting) return;
  slot_ = Slot::Running;
  const std::function<void()>& fn = *handOver_;
  lock.unlock();
  std::exception_ptr error;
  try {
    fn();
  } catch (...) {
    // Carried to the body: it must not unwind through Qt's event loop.
    error = std::current_exception();
  }
  lock.lock();
  handOverError_ = error;
  slot_ = Slot::Done;
  changed_.notify_all();
}

}  // namespace platform
