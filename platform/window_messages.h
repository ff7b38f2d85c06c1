// Messages to the main window of another process of this user.
//
// A main window that other programs may find runs a WindowEndpoint
// (platform/window_endpoint.h): a Unix-domain stream socket in the runtime
// folder, named after the window's class and caption. Finding a window is
// connecting to that socket; a Window is the connection. Messages carry a
// number, a WPARAM and an LPARAM; the owner's handler runs on the owner's
// main thread and its LRESULT travels back.
//
// Threads: a Window belongs to the thread that found it, which must run a Qt
// event loop (QCoreApplication or QApplication): queued messages are written,
// and completions run, from that loop. Use it from that thread only.
//
// Errors are platform::Error values whose numbers are errno values; a failure
// on a found window names the window's socket path and the call: "connect",
// "send", "recv" or "poll" (a wait that timed out).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/error.h"

namespace platform {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Runs once per message sent with SendMessageCallback, after the peer's handler
// has run, with the message number and the handler's result.
using SendAsyncProc = std::function<void(std::uint32_t msg, LRESULT result)>;

class WindowConnection;
struct WindowConnectionDeleter {
  void operator()(WindowConnection* connection) const;
};

// A found window: a connected socket to its endpoint, closed on destruction.
// A default-constructed Window is "no window" (the handle 0): every call on it
// fails with EBADF, naming the function called. Messages still queued at destruction are written if the
// socket takes them at once; completions still pending are dropped.
class Window {
 public:
  Window() = default;

  explicit operator bool() const { return connection_ != nullptr; }
  // The connection behind the handle, for the functions below.
  WindowConnection* connection() const { return connection_.get(); }

 private:
  friend Error FindWindow(std::string_view class_name, std::string_view caption, Window& window);
  std::unique_ptr<WindowConnection, WindowConnectionDeleter> connection_;
};

// Finds the window of this class and caption (both must match; a hidden window
// counts). Sets `window`, or fails and leaves `window` empty: ENOENT
// ("connect") when no such window is open, ECONNREFUSED ("connect") when its
// process ended without closing it, EPERM when the window ("getsockopt") or
// the runtime folder ("lstat") belongs to another user or others may enter the
// folder.
Error FindWindow(std::string_view class_name, std::string_view caption, Window& window);

// Sends a message and waits until the owner's handler has run; `result` is
// what it returned. Messages queued earlier on this Window with
// SendMessageCallback are written first, so the owner handles them first; their
// completions run later from the event loop, never inside this call.
// Errors: ETIMEDOUT ("poll") after `timeout` without an answer (the window stays usable:
// the late answer is dropped), ECONNRESET or EPIPE when the peer has gone,
// EBADF for no window. The wait does not run the event loop, so a window
// whose endpoint lives on this same thread cannot answer: it times out.
Error SendMessage(Window& window, std::uint32_t msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                  std::chrono::milliseconds timeout);

// Queues a message and returns at once: it is written from the event loop
// together with every other message queued in the same turn. `completion` runs
// later on this thread from the event loop, once the owner's handler has run;
// it does not run when the peer goes away first. Never blocks: EAGAIN when the
// peer has fallen so far behind that the queue here and the socket are full,
// ECONNRESET or EPIPE when the peer has gone, EBADF for no window.
Error SendMessageCallback(Window& window, std::uint32_t msg, WPARAM wParam, LPARAM lParam, SendAsyncProc completion);

// Why no more messages can go to `window`: its owner closed it or ended
// (ECONNRESET, "recv"), or a write to it failed (EPIPE, "send"); EBADF for no
// window. Success while it is usable. Learnt from the event loop, which
// reads the connection as the owner answers or goes.
Error WindowFailure(const Window& window);

// The process id of the window's owner: the process that opened the window
// (SO_PEERCRED of the connection), which FindWindow made sure belongs to this
// user. Fails in "getsockopt", or with EBADF for no window or one that failed.
Error WindowOwner(const Window& window, int& pid);

// Asks the window's owner to bring it to the front (what that means is the
// owner's business: a hidden window may stay hidden). Written at once, after
// anything queued before it, without waiting for the owner. Errors as for
// SendMessageCallback.
Error SetForegroundWindow(Window& window);

}  // namespace platform
