// The receiving end of window messages: what makes a main window findable by
// other processes of this user (see platform/window_messages.h).
//
// While listening, the endpoint owns a Unix-domain stream socket in the runtime
// folder named after the window's class and caption, and handles on the
// owner's thread, from its Qt event loop, every message that arrives:
// messages in the order each sender sent them, one handler call per message.
// Only processes of this user are accepted. Closing (or destroying) the
// endpoint removes the socket; a socket left behind by a process that was
// killed is recognised as such and replaced by the next endpoint.
//
// Connections held open must not use up the process's descriptors, nor keep
// out a sender that speaks. An endpoint keeps at most kMaxPeers connections.
// A new one beyond that replaces the newest connection that has sent nothing
// yet (nothing read, nothing waiting): one opened only to find the window, or
// held by a program that never speaks. Not the oldest, since the receiver's
// own connection may stay quiet for long and was there first. When every
// connection has spoken, the new one is closed at once. When accept fails
// for want of descriptors (EMFILE, ENFILE), a quiet connection makes room in
// the same way; failing that, or on any other lasting failure, the endpoint
// stops accepting rather than spin on a listener that stays readable, and
// tries again when one of its connections ends, or after kAcceptRetryDelay.
// The connections it has are served as before meanwhile. Such a run of
// failures is reported once on stderr, and its end (every waiting connection
// taken) once; so is the first time the connections reach the limit.
//
// Threads: create, use and destroy it on one thread that runs a Qt event loop.
// The endpoint may be closed or destroyed from inside its own handlers; the
// message in hand is still answered.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/error.h"
#include "platform/unique_fd.h"
#include "platform/window_messages.h"

namespace platform {

class EndpointPeer;

class WindowEndpoint {
 public:
  // A message's handler; what it returns is the sender's result. Long work in
  // a handler holds up its sender (SendMessage) and every later message.
  using MessageHandler = std::function<LRESULT(std::uint32_t msg, WPARAM wParam, LPARAM lParam)>;
  // A request to bring the window to the front.
  using ForegroundHandler = std::function<void()>;

  WindowEndpoint() = default;
  ~WindowEndpoint();
  WindowEndpoint(const WindowEndpoint&) = delete;
  WindowEndpoint& operator=(const WindowEndpoint&) = delete;

  // Starts listening as the window of this class and caption (an endpoint
  // that listens already is closed first). The handlers stay for as long as
  // it listens; either may be empty: a message then gets the result 0, a
  // foreground request is ignored. Fails with EADDRINUSE ("bind") while a
  // live window of this class and caption exists, with the runtime folder's
  // error, or with the failing socket call's; each names the socket's path.
  Error Listen(std::string_view class_name, std::string_view caption, MessageHandler on_message,
               ForegroundHandler on_foreground);

  // Stops listening, removes the socket and drops every connection. Messages
  // not yet handled are lost: their senders see the window gone.
  void Close();

  bool listening() const { return listener_.valid(); }

  // The most connections an endpoint keeps (see above).
  static constexpr std::size_t kMaxPeers = 32;
  // How long accepting pauses at most after a failure other than "nothing waiting".
  static constexpr std::chrono::milliseconds kAcceptRetryDelay{200};

 private:
  friend class EndpointPeer;
  struct Handlers;
  void OnAcceptable();
  // Releases the newest connection that has sent nothing; false when there is none.
  bool DropNewestSilentPeer();
  // Stops accepting for kAcceptRetryDelay after accept failed with `err`.
  void PauseAccepting(int err);

  std::shared_ptr<const Handlers> handlers_;
  UniqueFd listener_;
  std::string path_;
  std::uint64_t socket_dev_ = 0;
  std::uint64_t socket_ino_ = 0;
  std::unique_ptr<QSocketNotifier> accept_notifier_;
  std::unique_ptr<QTimer> retry_timer_;        // ends a pause in accepting
  std::vector<QPointer<EndpointPeer>> peers_;  // in the order they came
  long failed_accepts_ = 0;                    // in the current run of failures
  bool full_reported_ = false;
};

}  // namespace platform
