#include "platform/session_end.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

#include <QSocketNotifier>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The dispositions the started watcher replaced; only one watcher is started at a time.
struct sigaction g_previous[std::size(kSignals)];

// The pipe's write end for the handler; -1 while no watcher is started.
std::atomic<int> g_writeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads g_writeFd");

extern "C" void OnEndSignal(int signo) {
  const int savedErrno = errno;
  const int fd = g_writeFd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signo);
    // A full pipe already holds enough wake-ups; this byte may go.
    [[maybe_unused]] const ssize_t ignored = write(fd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

SessionEndWatcher::SessionEndWatcher(QObject* parent, HangUp hangUp) : QObject(parent), hangUp_(hangUp) {}

SessionEndWatcher::~SessionEndWatcher() {
  if (!started_) return;
  // Putting back a disposition that sigaction gave us cannot fail.
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  g_writeFd.store(-1);
}

Error SessionEndWatcher::start() {
  if (started_) return Error(EBUSY, "SessionEndWatcher::start");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return Error::FromErrno("pipe2");
  readEnd_.reset(fds[0]);
  writeEnd_.reset(fds[1]);

  int expected = -1;
  if (!g_writeFd.compare_exchange_strong(expected, writeEnd_.get())) return Error(EBUSY, "SessionEndWatcher::start");

  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // other code's reads and writes go on undisturbed
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (sigaction(kSignals[i], &action, &g_previous[i]) != 0) {
      const Error err = Error::FromErrno("sigaction");
      // Putting back a disposition that sigaction gave us cannot fail.
      while (i-- > 0) sigaction(kSignals[i], &g_previous[i], nullptr);
      g_writeFd.store(-1);
      return err;
    }
  }
  started_ = true;

  notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &SessionEndWatcher::readPending);
  return Error();
}

void SessionEndWatcher::readPending() {
  unsigned char bytes[64];
  for (;;) {
    const ssize_t n = read(readEnd_.get(), bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN: drained
    for (ssize_t i = 0; i < n; ++i) {
      if (bytes[i] == SIGINT) {
        emit interrupt();
      } else if (bytes[i] == SIGHUP && hangUp_ == HangUp::Reloads) {
        emit reload();
      } else {
        emit logOff();
      }
    }
  }
}

}  // namespace platform
