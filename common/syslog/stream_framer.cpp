#include "common/syslog/stream_framer.h"

#include <algorithm>

namespace {

constexpr unsigned char kLf = '\n';
constexpr unsigned char kCr = '\r';
constexpr unsigned char kNul = 0;

bool IsDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }
bool IsTrailer(unsigned char byte) { return byte == kLf || byte == kNul; }

// The longest count has kCountDigitsMax nines; it must fit with room to spare.
static_assert(StreamFramer::kCountDigitsMax <= 18, "a count must fit in std::uint64_t");

}  // namespace

StreamFramer::StreamFramer() { held_.reserve(kMessageMax + kCountDigitsMax); }

bool StreamFramer::Feed(std::span<const unsigned char> bytes, const Sink& sink) {
  // Trailers alone make only empty messages; a CR alone may be a trailer's.
  const bool content =
      std::any_of(bytes.begin(), bytes.end(), [](unsigned char byte) { return !IsTrailer(byte) && byte != kCr; });
  const std::uint64_t handedBefore = handed_;
  // Each step takes what it can of the front; a step that takes nothing has
  // changed the state, so the loop always moves on.
  while (!bytes.empty()) {
    std::size_t used = 0;
    switch (state_) {
      case State::Start: used = StartMessage(bytes); break;
      case State::Count: used = ReadCount(bytes); break;
      case State::Counted: used = ReadCounted(bytes, sink); break;
      case State::Trailer: used = ReadTrailer(bytes, sink); break;
      case State::Skipping: used = Skip(bytes); break;
    }
    bytes = bytes.subspan(used);
  }
  return content || handed_ != handedBefore;
}

void StreamFramer::Finish(const Sink& sink, End end) {
  // What came of the message under way is the message. A trailer never came,
  // so a final CR stays; held_ is past kMessageMax only by such a CR, which
  // makes the message one byte too long.
  if (state_ == State::Count || state_ == State::Counted || state_ == State::Trailer) {
    const std::span<const unsigned char> message(held_);
    const bool unfinished = state_ == State::Counted || end == End::Broken;
    Deliver(
        {message.first(std::min(message.size(), kMessageMax)), message.size() > kMessageMax || unfinished, unfinished},
        sink);
  }
  held_.clear();
  state_ = State::Start;
  remaining_ = 0;
  skippingCount_ = false;
}

std::size_t StreamFramer::StartMessage(std::span<const unsigned char> bytes) {
  const unsigned char first = bytes.front();
  if (IsTrailer(first)) return 1;  // an empty message
  state_ = first >= '1' && first <= '9' ? State::Count : State::Trailer;
  return 0;
}

std::size_t StreamFramer::ReadCount(std::span<const unsigned char> bytes) {
  // held_ has the digits of earlier pieces, at most kCountDigitsMax.
  const std::size_t room = kCountDigitsMax - held_.size();
  std::size_t digits = 0;
  while (digits < bytes.size() && digits <= room && IsDigit(bytes[digits])) ++digits;
  if (digits <= room && digits == bytes.size()) {
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    return digits;
  }
  if (digits > room || bytes[digits] != ' ') {
    // No count: the digits held and those in `bytes` begin a message that
    // ends with a trailer.
    state_ = State::Trailer;
    return 0;
  }
  std::uint64_t count = 0;
  for (const unsigned char digit : held_) count = count * 10 + (digit - '0');
  for (const unsigned char digit : bytes.first(digits)) count = count * 10 + (digit - '0');
  held_.clear();
  remaining_ = count;  // at least 1: the first digit is not 0
  ++counted_;
  state_ = State::Counted;
  return digits + 1;
}

std::size_t StreamFramer::ReadCounted(std::span<const unsigned char> bytes, const Sink& sink) {
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
  const std::size_t keep = std::min(take, kMessageMax - held_.size());
  remaining_ -= keep;
  const bool whole = remaining_ == 0;
  if (!whole && held_.size() + keep < kMessageMax) {
    held_.insert(held_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    return keep;
  }
  // The message is complete, or as complete as it will be: it goes out now,
  // straight from `bytes` when it lies there whole.
  std::span<const unsigned char> message = bytes.first(keep);
  if (!held_.empty()) {
    held_.insert(held_.end(), message.begin(), message.end());
    message = held_;
  }
  Deliver({message, !whole}, sink);
  held_.clear();
  if (whole) {
    state_ = State::Start;
  } else {
    state_ = State::Skipping;
    skippingCount_ = true;
  }
  return keep;
}

std::size_t StreamFramer::ReadTrailer(std::span<const unsigned char> bytes, const Sink& sink) {
  // The bytes before the trailer are the message, less a CR right before an
  // LF. Whether a message is longer than kMessageMax shows only at the byte
  // after its kMessageMax-th, or at the one after that when that byte is a CR
  // (an LF would make it part of the trailer); until then held_ keeps it.
  const std::size_t end = static_cast<std::size_t>(std::find_if(bytes.begin(), bytes.end(), IsTrailer) - bytes.begin());
  const std::size_t length = held_.size() + end;
  if (end == bytes.size()) {
    if (length <= kMessageMax || (length == kMessageMax + 1 && bytes.back() == kCr)) {
      held_.insert(held_.end(), bytes.begin(), bytes.end());
      return end;
    }
    // Longer than kMessageMax whatever comes next: its first kMessageMax
    // bytes go out, and the rest of it is skipped up to its trailer.
    const std::size_t fill = held_.size() < kMessageMax ? kMessageMax - held_.size() : 0;
    std::span<const unsigned char> message = bytes.first(fill);
    if (!held_.empty()) {
      held_.insert(held_.end(), message.begin(), message.end());
      message = std::span<const unsigned char>(held_).first(kMessageMax);
    }
    Deliver({message, true}, sink);
    held_.clear();
    state_ = State::Skipping;
    skippingCount_ = false;
    return fill;
  }
  const unsigned char last = end > 0 ? bytes[end - 1] : (held_.empty() ? kNul : held_.back());
  std::size_t size = length - (bytes[end] == kLf && last == kCr ? 1 : 0);
  const bool cut = size > kMessageMax;
  size = std::min(size, kMessageMax);
  std::span<const unsigned char> message = bytes.first(std::min(size, end));
  if (!held_.empty()) {
    if (size > held_.size())
      held_.insert(held_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size - held_.size()));
    message = std::span<const unsigned char>(held_).first(size);
  }
  Deliver({message, cut}, sink);
  held_.clear();
  state_ = State::Start;
  return end + 1;
}

std::size_t StreamFramer::Skip(std::span<const unsigned char> bytes) {
  if (skippingCount_) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
    remaining_ -= n;
    if (remaining_ == 0) state_ = State::Start;
    return n;
  }
  const auto trailer = std::find_if(bytes.begin(), bytes.end(), IsTrailer);
  if (trailer == bytes.end()) return bytes.size();
  state_ = State::Start;
  return static_cast<std::size_t>(trailer - bytes.begin()) + 1;
}

void StreamFramer::Deliver(const Message& message, const Sink& sink) {
  if (message.data.empty()) return;
  if (message.cut) ++cut_;
  ++handed_;
  sink(message);
}
