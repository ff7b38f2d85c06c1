/*
 * Joins two threads: the main thread queues messages in Forward, and the sending thread lives in
 * Run, where a worker for the chosen transport takes them out. Start must set up TLS and the
 * eventfd before the thread exists, since Run uses both without a lock. Afterwards news flows back
 * through atomics and a list of notes, which a timer empties on the main thread. Close chooses
 * between saving to disk and a last wait, then goes through Stop, which the destructor also uses.
 */
#include "receiver/forward/forwarder.h"

#include <cerrno>
#include <utility>
#include <vector>

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <sys/eventfd.h>
#include <unistd.h>

#include "common/syslog/forward_error.h"
#include "common/syslog/syslog_fields.h"
#include "platform/report.h"
#include "receiver/forward/forward_message.h"
#include "receiver/forward/forward_worker.h"
#include "receiver/tls/tls_files.h"

namespace receiver {

Forwarder::Forwarder(ForwardOptions options, Note note)
    : options_(std::move(options)), note_(std::move(note)), queue_(options_.queueBytes) {
  if (!note_) note_ = [](const std::string&) {};
  if (!options_.diskFolder.empty()) {
    // Only built here; Run opens it. Its notes go through the locked list because the sending
    // thread uses it.
    disk_ =
        std::make_unique<ForwardDiskQueue>(options_.diskFolder, options_.diskBytes, [this](const std::string& text) {
          std::lock_guard lock(notesMutex_);
          notes_.push_back("Forward to " + Target() + ": " + text);
        });
  }
  notesTimer_.setInterval(kNotesInterval);
  QObject::connect(&notesTimer_, &QTimer::timeout, &notesTimer_, [this] { TakeNotes(); });
}

Forwarder::~Forwarder() { Stop(); }

void Forwarder::Start() {
  // Runs before any thread exists, so it may call note_ directly. running_ stays false, which
  // makes Forward count every message as refused.
  const auto fail = [this](const platform::Error& err) {
    shared_.error = err.code();
    shared_.state = static_cast<std::uint64_t>(ForwardState::Failed);
    startFailure_ = DescribeTlsError(err);
    note_("Forward to " + Target() + ": cannot forward: " + startFailure_);
  };
  if (options_.transport == ForwardOptions::Transport::Tls) {
    QSslConfiguration config;
    const TlsFiles files{.certFile = options_.certFile, .keyFile = options_.keyFile, .caFile = options_.caFile};
    if (platform::Error err = MakeTlsConfiguration(TlsRole::Client, files, config); !err.ok()) return fail(err);
    tls_ = config;
  }
  // Non-blocking, so that a read with nothing to take returns EAGAIN instead of holding the
  // sending thread's event loop.
  wake_ = platform::UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_.valid()) return fail(platform::Error::FromErrno("eventfd"));
  // Set before the thread starts; set later, it could overwrite a state the worker had already
  // published.
  shared_.state = static_cast<std::uint64_t>(ForwardState::Connecting);
  thread_ = std::thread([this] { Run(); });
  running_ = true;
  notesTimer_.start();
}

void Forwarder::Run() {
  // The loop first: it gives this thread Qt's event dispatcher, which the
  // worker's timers and sockets need.
  QEventLoop loop;
  ForwardWorker::Post post = [this](std::string text) {
    std::lock_guard lock(notesMutex_);
    notes_.push_back(std::move(text));
  };
  ForwardDiskQueue* disk = nullptr;
  if (disk_) {
    // Here, not on the main thread: it may read a long folder and remove files.
    if (const platform::Error err = disk_->Open(); !err.ok()) {
      post("disk queue " + disk_->folder() + " not used: " + err.Describe());
      // `disk` stays null here, so the worker runs with memory only, and SayFailure reports the
      // code from the main thread.
      shared_.diskError = err.code();
    } else {
      disk = disk_.get();
      // The bytes already there at opening count from the start.
      shared_.diskQueued = disk_->bytes();
      shared_.diskOn = true;
    }
  }
  const std::unique_ptr<ForwardWorker> worker = options_.transport == ForwardOptions::Transport::Udp
                                                    ? MakeDatagramWorker(options_, queue_, shared_, post, disk)
                                                    : MakeStreamWorker(options_, tls_, queue_, shared_, post, disk);
  // Declared after the worker, so it is destroyed first and cannot fire into a worker that is
  // gone.
  QSocketNotifier wake(wake_.get(), QSocketNotifier::Read);
  QObject::connect(&wake, &QSocketNotifier::activated, worker.get(), [&] {
    std::uint64_t count = 0;
    // Nothing to read is a wake-up already taken; the notifier says so again
    // only after the next write.
    if (read(wake_.get(), &count, sizeof count) < 0 && errno != EAGAIN) {
      worker->Note("wake-up unreadable: " + ErrnoText(errno));
    }
    // Wake-ups merge: a write for new messages and one from Stop may be read as a single count of
    // 2. The flag, not the count, tells a stop from new messages.
    if (stopping_) {
      if (saveAtStop_) worker->SaveToDisk();
      loop.quit();
    } else {
      worker->Woken();
    }
  });
  worker->Begin();
  loop.exec();
}

void Forwarder::Wake() {
  const std::uint64_t one = 1;
  // Fails only when the counter is full, which is a wake-up all the same.
  if (write(wake_.get(), &one, sizeof one) < 0 && errno != EAGAIN) {
    note_("Forward to " + Target() + ": wake-up failed: " + ErrnoText(errno));
  }
}

void Forwarder::TakeNotes() {
  std::vector<std::string> taken;
  {
    std::lock_guard lock(notesMutex_);
    // The swap keeps the lock short: note_ runs without it, so a slow trace never holds up the
    // sending thread.
    taken.swap(notes_);
  }
  for (const std::string& text : taken) note_(text);
  SayFailure();
}

void Forwarder::SayFailure() {
  // The disk queue's failure stays for the run: said once.
  if (const int disk = shared_.diskError; disk != 0 && disk != saidDiskError_) {
    saidDiskError_ = disk;
    platform::ReportText("forwarding to " + Target() + ": the disk queue in " + options_.diskFolder +
                         " cannot be used: " + ForwardDiskErrorWords(disk) + "; messages wait in memory only");
  }
  // The error first: a worker sets it before the state.
  const int error = shared_.error;
  if (shared_.state == static_cast<std::uint64_t>(ForwardState::Connected)) {
    saidError_ = 0;  // a failure after a good connection is news again
    return;
  }
  // Only a change is said: errors 111, 111, 113 give two reports, while 111, a connection seen
  // here, then 111 again also give two.
  if (error == 0 || error == saidError_) return;
  saidError_ = error;
  platform::ReportText("forwarding to " + Target() + " fails: " + ForwardErrorWords(error) +
                       "; it is tried again shortly");
}

void Forwarder::Forward(const IpAddress& sender, std::span<const unsigned char> message) {
  if (!running_) {  // Failed, or closed
    ++refused_;
    return;
  }
  ForwardQueue::Head head;
  head.size = static_cast<std::uint32_t>(message.size());
  // A message that already starts with a syslog priority goes out as it came; only one without is
  // marked for a header, with its arrival time and sender.
  if (options_.addHeader && !ParseSyslogPriority(message)) {
    head.wrap = true;
    head.receivedUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    head.sender = sender;
  }
  switch (queue_.Add(head, message)) {
    case ForwardQueue::Added::Refused:
      ++refused_;
      // One note opens a run of refusals and EndOverflow closes it. With three refused and the
      // fourth accepted, overflowDropped_ goes from 0 to 3 and the closing note says 3, while
      // overflowTotal_ carries on across runs.
      if (!overflowing_) {
        overflowing_ = true;
        overflowDropped_ = 0;
        note_("forward queue full (" + std::to_string(queue_.bound()) + " bytes): dropping messages");
      }
      if (overflowTotal_ == 0) {
        // Once a run: the count goes with the counters, and to stderr at the close.
        const bool onDisk = shared_.diskOn;
        platform::ReportText("forwarding to " + Target() + " drops messages: its queue is full (" +
                             std::to_string(queue_.bound()) + " bytes in memory" +
                             (onDisk ? ", " + std::to_string(disk_->bound()) + " on disk" : std::string()) +
                             "); every one dropped is counted");
      }
      ++overflowDropped_;
      ++overflowTotal_;
      return;
    case ForwardQueue::Added::QueuedWake: Wake(); break;
    case ForwardQueue::Added::Queued: break;
  }
  if (overflowing_) EndOverflow();
}

void Forwarder::EndOverflow() {
  if (!overflowing_) return;
  overflowing_ = false;
  note_("forward queue has room again: " + std::to_string(overflowDropped_) + " messages dropped");
}

ForwardCounters Forwarder::counters() const {
  ForwardCounters c;
  c.state = shared_.state;
  c.error = shared_.error;
  const ForwardQueue::Counts counts = queue_.counts();
  c.queued = counts.queuedBytes;
  c.queueMax = queue_.bound();
  c.sent = counts.sent + shared_.diskSent;
  // Three separate losses: refused on arrival, lost after queueing in memory, and lost by the disk
  // queue. With 2, 3 and 1 this gives 6. The values are loaded one by one, so a snapshot may mix
  // slightly different moments.
  c.dropped = refused_ + counts.lost + shared_.diskLost;
  if (disk_) {
    c.diskQueued = shared_.diskQueued;
    c.diskMax = disk_->bound();
    c.diskError = shared_.diskError;
  }
  return c;
}

std::uint64_t Forwarder::Close() {
  // saveAtStop_ has to be set before Stop raises stopping_, because the sending thread looks at it
  // only once it sees the stop.
  if (running_ && shared_.diskOn) {
    // No last wait with nothing received: the next receiver sends it from disk.
    saveAtStop_ = true;
  } else if (running_) {
    // Returns at once when nothing is queued.
    (void)queue_.WaitEmpty(options_.closeGrace);
  }
  Stop();
  EndOverflow();
  // Safe to count only after Stop has joined the thread, when no worker can still take messages.
  const std::uint64_t left = queue_.Clear();
  if (left != 0) {
    note_("Forward to " + Target() + ": " + std::to_string(left) + " messages dropped at the close");
  }
  return left;
}

void Forwarder::Stop() {
  // Not joinable when Start failed or never ran, or after an earlier Stop, so the destructor may
  // follow Close.
  if (!thread_.joinable()) return;
  running_ = false;
  // Raised before the wake-up, so that the thread finds it set when it handles that wake-up.
  stopping_ = true;
  Wake();
  thread_.join();
  notesTimer_.stop();
  // Hands on what the thread posted after the timer's last turn, up to its end.
  TakeNotes();
}

std::string Forwarder::Target() const { return TargetText(options_); }

}  // namespace receiver
