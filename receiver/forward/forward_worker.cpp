#include "receiver/forward/forward_worker.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/error_text.h"
#include "common/syslog/forward_error.h"
#include "platform/report.h"
#include "receiver/forward/forward_message.h"

namespace receiver {

namespace {

// How long the sender rests after it found the queue empty before it looks
// a last time and waits to be woken: in a steady flow it then takes many
// messages at each look instead of being woken for each.
constexpr std::chrono::milliseconds kRest{2};

}  // namespace

std::string ErrnoText(int error) { return std::string(platform::WithoutLineBreaks(GetErrorText(error))); }

std::string TargetText(const ForwardOptions& options) {
  using Transport = ForwardOptions::Transport;
  const char* name = options.transport == Transport::Udp ? "udp" : options.transport == Transport::Tcp ? "tcp" : "tls";
  return CollectorText(options.host, options.port) + " (" + name + ")";
}

std::string Seconds(std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  return std::to_string(ms / 1000) + (ms % 1000 != 0 ? "." + std::to_string(ms % 1000 / 100) : "") + " s";
}

ForwardWorker::ForwardWorker(const ForwardOptions& options, ForwardQueue& queue, Forwarder::Shared& shared, Post note)
    : options_(options), queue_(queue), shared_(shared), note_(std::move(note)) {
  retry_.setSingleShot(true);
  connect(&retry_, &QTimer::timeout, this, [this] { Begin(); });
  rest_.setSingleShot(true);
  rest_.setInterval(kRest);
  connect(&rest_, &QTimer::timeout, this, [this] {
    restEnded_ = true;
    Pump();
    restEnded_ = false;
  });
}

void ForwardWorker::Begin() {
  shared_.state = static_cast<std::uint64_t>(ForwardState::Connecting);
  Connect();
}

void ForwardWorker::Pump() {
  if (!connected_) return;  // the connection's start pumps
  Send();
}

void ForwardWorker::Note(const std::string& text) { note_("Forward to " + TargetText(options_) + ": " + text); }

void ForwardWorker::Connected(const std::string& note) {
  connected_ = true;
  wait_ = Forwarder::kFirstWait;
  shared_.error = 0;
  shared_.state = static_cast<std::uint64_t>(ForwardState::Connected);
  Note(note);
}

void ForwardWorker::Fail(int error, const std::string& why) {
  Drop();
  connected_ = false;
  shared_.error = error;
  shared_.state = static_cast<std::uint64_t>(ForwardState::Waiting);
  Note(why + " " + (error >= kForwardTlsHostMismatch ? ForwardErrorWords(error) : ErrnoText(error)) + "; next try in " +
       Seconds(wait_));
  retry_.start(wait_);
  wait_ = std::min(wait_ * 2, Forwarder::kLongestWait);
}

bool ForwardWorker::TakeMore(std::size_t maxBytes) {
  taken_.clear();
  takenAt_ = 0;
  if (queue_.Take(taken_, maxBytes, restEnded_) != 0) return true;
  if (!restEnded_) rest_.start();
  return false;
}

ForwardQueue::Head ForwardWorker::NextHead() const {
  ForwardQueue::Head head;
  std::memcpy(&head, taken_.data() + takenAt_, sizeof head);
  return head;
}

std::size_t ForwardWorker::Header(const ForwardQueue::Head& head, char* out) {
  if (!head.wrap) return 0;
  const std::chrono::system_clock::time_point when{std::chrono::microseconds(head.receivedUs)};
  return PutForwardHeader(out, when, head.sender);
}

}  // namespace receiver
