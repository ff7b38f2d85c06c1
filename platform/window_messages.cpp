#include "platform/window_messages.h"

#include <cerrno>
#include <deque>
#include <string>
#include <utility>

#include <QObject>
#include <QSocketNotifier>
#include <poll.h>

#include "platform/unique_fd.h"
#include "platform/window_wire.h"

namespace platform {

// The sending end of one Window. Messages queued in one turn of the event loop
// go out together in one write, from a call posted to the loop (or at once when
// many have piled up); replies come back in the same order and are matched to
// the queue of messages awaiting them.
//
// Lifetime: the Window's deleter calls Release(). Completions may destroy the
// Window that runs them, so while one runs the connection only shuts its
// socket and is deleted from the event loop afterwards.
class WindowConnection : public QObject {
 public:
  WindowConnection(UniqueFd fd, std::string path)
      : fd_(std::move(fd)),
        path_(std::move(path)),
        read_notifier_(new QSocketNotifier(fd_.get(), QSocketNotifier::Read, this)),
        write_notifier_(new QSocketNotifier(fd_.get(), QSocketNotifier::Write, this)) {
    write_notifier_->setEnabled(false);
    connect(read_notifier_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
    // A failed flush from the event loop is kept in error_ and returned by
    // the next call on this Window.
    connect(write_notifier_, &QSocketNotifier::activated, this,
            [this] { [[maybe_unused]] const Error kept = Flush(); });
  }

  Error Queue(wire::Kind kind, std::uint32_t msg, WPARAM wParam, LPARAM lParam, SendAsyncProc completion) {
    if (!error_.ok()) return error_;
    if (out_.pending() + sizeof(wire::Request) > kMaxQueuedBytes) {
      if (Error err = Flush(); !err.ok()) return err;
      // What send would say of a socket that takes nothing more.
      if (out_.pending() + sizeof(wire::Request) > kMaxQueuedBytes) return Error(EAGAIN, "send", path_);
    }
    Append(kind, msg, wParam, lParam);
    pending_.push_back({completion ? Await::kCompletion : Await::kNothing, msg, std::move(completion)});
    // Past the threshold write now, unless the socket is known to be full
    // (the write notifier is waiting for room), which costs no system call.
    if (out_.pending() >= kFlushBytes && !write_notifier_->isEnabled()) return Flush();
    if (!flush_posted_) {
      flush_posted_ = true;
      QMetaObject::invokeMethod(
          this,
          [this] {
            flush_posted_ = false;
            // A failure is kept in error_ and returned by the next call.
            [[maybe_unused]] const Error kept = Flush();
          },
          Qt::QueuedConnection);
    }
    return Error();
  }

  Error Send(std::uint32_t msg, WPARAM wParam, LPARAM lParam, LRESULT& result, std::chrono::milliseconds timeout) {
    if (!error_.ok()) return error_;
    Append(wire::Kind::kMessage, msg, wParam, lParam);
    pending_.push_back({Await::kResult, msg, {}});
    const std::uint64_t index = answered_ + pending_.size() - 1;
    answer_ready_ = false;
    Error err = AwaitAnswer(std::chrono::steady_clock::now() + timeout);
    if (err.ok()) {
      result = answer_;
    } else if (error_.ok()) {
      pending_[index - answered_].await = Await::kNothing;  // a late answer is dropped
    }
    // Replies to earlier SendMessageCallback messages may have come in while
    // waiting; their completions belong to the event loop, not to this call.
    if (!done_.empty()) PostCompletions();
    return err;
  }

  const Error& failure() const { return error_; }
  Error Owner(int& pid) const {
    if (!error_.ok()) return Error(EBADF, "WindowOwner", path_);
    if (Error err = wire::PeerPid(fd_.get(), pid); !err.ok()) return Error(err.code(), err.call(), path_);
    return Error();
  }

  // Writes what the socket takes; the write notifier finishes the rest.
  Error Flush() {
    if (!error_.ok()) return error_;
    if (Error err = out_.Write(fd_.get()); !err.ok()) {
      Fail(Error(err.code(), err.call(), path_));
      return error_;
    }
    const bool more = out_.pending() > 0;
    if (write_notifier_->isEnabled() != more) write_notifier_->setEnabled(more);
    return Error();
  }

  void Release() {
    if (error_.ok()) {
      // Best effort: what the socket takes now still arrives. The Window is
      // gone, so nobody is left to hear of a failure.
      [[maybe_unused]] const Error ignored = out_.Write(fd_.get());
    }
    Fail(Error(ECONNABORTED, "close"));
    done_.clear();
    if (running_completions_ > 0) {
      deleteLater();
    } else {
      delete this;
    }
  }

 private:
  // Unsent bytes allowed before SendMessageCallback says EAGAIN: about 65,000
  // messages, some milliseconds of work for a peer that keeps up.
  static constexpr std::size_t kMaxQueuedBytes = 65536 * sizeof(wire::Request);
  // Write at once, not at the end of the turn, once this much is queued.
  static constexpr std::size_t kFlushBytes = 64 * 1024;
  static constexpr int kChunksPerWake = 16;

  enum class Await : std::uint8_t { kCompletion, kResult, kNothing };
  struct Pending {
    Await await;
    std::uint32_t msg;
    SendAsyncProc completion;
  };
  struct Done {
    std::uint32_t msg;
    LRESULT result;
    SendAsyncProc completion;
  };

  // Writes and reads until SendMessage's answer is in, the peer has gone or
  // the deadline has passed. Never runs a completion.
  Error AwaitAnswer(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (Error err = out_.Write(fd_.get()); !err.ok()) {
        Fail(Error(err.code(), err.call(), path_));
      } else {
        ReadReplies();
      }
      if (answer_ready_) return Error();
      if (!error_.ok()) return error_;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Error(ETIMEDOUT, "poll", path_);
      pollfd pfd{fd_.get(), static_cast<short>(POLLIN | (out_.pending() > 0 ? POLLOUT : 0)), 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return Error::FromErrno("poll", path_);
    }
  }

  void Append(wire::Kind kind, std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
    const wire::Request request{static_cast<std::uint32_t>(kind), msg, static_cast<std::uint64_t>(wParam),
                                static_cast<std::int64_t>(lParam)};
    out_.Append(request);
  }

  void OnReadable() {
    ReadReplies();
    RunCompletions();
  }

  // Reads every reply there is (up to a limit per call) and matches it to
  // the oldest message awaiting one.
  void ReadReplies() {
    for (int chunk = 0; chunk < kChunksPerWake && error_.ok(); ++chunk) {
      const long n = in_.Fill(fd_.get());
      if (n == -EAGAIN) return;
      wire::Reply reply;
      while (!pending_.empty() && wire::DecodeReply(in_.bytes(), reply) == wire::Decoded::kFrame) {
        in_.Consume(sizeof reply);
        Pending& first = pending_.front();
        if (first.await == Await::kCompletion) {
          done_.push_back({first.msg, static_cast<LRESULT>(reply.result), std::move(first.completion)});
        } else if (first.await == Await::kResult) {
          answer_ = static_cast<LRESULT>(reply.result);
          answer_ready_ = true;
        }
        pending_.pop_front();
        ++answered_;
      }
      if (n == 0) {
        Fail(Error(ECONNRESET, "recv", path_));  // the window has closed
      } else if (n < 0) {
        Fail(Error(static_cast<int>(-n), "recv", path_));
      } else if (wire::DecodeReply(in_.bytes(), reply) == wire::Decoded::kFrame) {
        Fail(Error(EPROTO, "recv", path_));  // an answer to nothing
      }
    }
  }

  void RunCompletions() {
    ++running_completions_;
    while (!done_.empty()) {
      Done done = std::move(done_.front());
      done_.pop_front();
      done.completion(done.msg, done.result);
    }
    --running_completions_;
  }

  void PostCompletions() {
    QMetaObject::invokeMethod(
        this, [this] { RunCompletions(); }, Qt::QueuedConnection);
  }

  // The peer has gone (or the Window is being destroyed): no more messages,
  // and none of those still waiting will be answered.
  void Fail(const Error& error) {
    if (error_.ok()) error_ = error;
    read_notifier_->setEnabled(false);
    write_notifier_->setEnabled(false);
    fd_.reset();
    out_.Clear();
    pending_.clear();
  }

  UniqueFd fd_;
  std::string path_;                 // the window's socket, for error reports
  QSocketNotifier* read_notifier_;   // child of this
  QSocketNotifier* write_notifier_;  // child of this
  wire::OutBuffer out_;
  wire::InBuffer in_;
  std::deque<Pending> pending_;  // sent or queued, not answered yet, oldest first
  std::deque<Done> done_;        // answered, completion not run yet
  std::uint64_t answered_ = 0;   // replies matched so far
  LRESULT answer_ = 0;           // SendMessage's result, once answer_ready_
  bool answer_ready_ = false;
  bool flush_posted_ = false;
  Error error_;  // why no more messages can be sent
  int running_completions_ = 0;
};

// The one place a WindowConnection is let go of; see Release().
void WindowConnectionDeleter::operator()(WindowConnection* connection) const { connection->Release(); }

Error FindWindow(std::string_view class_name, std::string_view caption, Window& window) {
  window = Window();
  std::string path;
  if (Error err = wire::WindowSocketPath(class_name, caption, path); !err.ok()) return err;
  UniqueFd fd;
  if (Error err = wire::ConnectToWindow(path, fd); !err.ok()) return err;
  window.connection_.reset(new WindowConnection(std::move(fd), std::move(path)));
  return Error();
}

Error SendMessage(Window& window, std::uint32_t msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                  std::chrono::milliseconds timeout) {
  if (!window) return Error(EBADF, "SendMessage");
  return window.connection()->Send(msg, wParam, lParam, result, timeout);
}

Error SendMessageCallback(Window& window, std::uint32_t msg, WPARAM wParam, LPARAM lParam, SendAsyncProc completion) {
  if (!window) return Error(EBADF, "SendMessageCallback");
  return window.connection()->Queue(wire::Kind::kMessage, msg, wParam, lParam, std::move(completion));
}

Error WindowFailure(const Window& window) {
  if (!window) return Error(EBADF, "WindowFailure");
  return window.connection()->failure();
}

Error WindowOwner(const Window& window, int& pid) {
  if (!window) return Error(EBADF, "WindowOwner");
  return window.connection()->Owner(pid);
}

Error SetForegroundWindow(Window& window) {
  if (!window) return Error(EBADF, "SetForegroundWindow");
  WindowConnection* connection = window.connection();
  if (Error err = connection->Queue(wire::Kind::kForeground, 0, 0, 0, {}); !err.ok()) return err;
  // Written now: a second start asks the running program forward and ends at
  // once, with no event loop left to write it.
  return connection->Flush();
}

}  // namespace platform
