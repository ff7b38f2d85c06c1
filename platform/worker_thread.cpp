#include "platform/worker_thread.h"

#include <stdexcept>
#include <utility>

#include <QCoreApplication>

namespace platform {

namespace {

QEvent::Type HandOverEvent() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

}  // namespace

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
  changed_.notify_all();  // Join() may be waiting for it
  lock.unlock();
  // The event carries nothing: the slot says what to run, so one that comes
  // late (its hand-over run by Join() or cancelled by a stop) is harmless.
  // Qt owns the event.
  QCoreApplication::postEvent(&receiver_, new QEvent(HandOverEvent()));
  lock.lock();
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

void WorkerThread::Receiver::customEvent(QEvent*) {
  // Only this object posts to the receiver, so the event needs no look.
  std::unique_lock lock(worker_.mutex_);
  worker_.RunWaiting(lock);
}

void WorkerThread::RunWaiting(std::unique_lock<std::mutex>& lock) {
  // A stale event finds nothing here.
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
