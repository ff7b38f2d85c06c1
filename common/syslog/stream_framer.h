// Messages out of a syslog byte stream (TCP or TLS), framed as senders frame
// them (RFC 6587): each message is either octet-counted, "LEN SP MSG" with LEN
// a decimal count of MSG's bytes without leading zeros, or non-transparent,
// ended by a trailer: LF (CR LF alike, the CR being dropped) or NUL. The two
// are told apart per message by its first byte: a digit 1-9 starts a count,
// anything else a message with a trailer. What turns out to be no count (a
// digit run not ended by a space, or one too long to be a count) is the start
// of a message with a trailer, bytes and all.
//
// A message's first kMessageMax bytes count; the rest of it is skipped,
// however long, and the stream stays in step with the sender's framing (a
// count is skipped to its end, a trailer-ended message to its trailer). So a
// framer holds at most kMessageMax bytes of one connection, whatever the
// sender does. Empty messages (a trailer right after another, a stream of
// NULs) give nothing, and are no sign of life either (Feed says so).
//
// A message the stream ended in is kept as far as it came, marked cut and
// unfinished: always when it was counted (its count promised more), and when
// it had a trailer unless the sender itself closed the stream, which ends its
// last line as a trailer would. A sender that closes right after a last line
// without LF has sent that line whole.
//
// The framer knows nothing of sockets: its owner feeds it what it reads, in
// pieces of any size, and gets each whole message back through the sink,
// from inside Feed or Finish, in the order they were sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class StreamFramer {
 public:
  // Bytes of one message that count (those of a datagram, likewise).
  static constexpr std::size_t kMessageMax = 8192;
  // The longest digit run read as a count: more digits are no count.
  static constexpr std::size_t kCountDigitsMax = 9;

  // One message: its bytes (valid during the sink's call only; at most
  // kMessageMax) and whether they are less than the sender's message: it was
  // longer and was cut at kMessageMax, or the stream ended in it (unfinished,
  // then cut too).
  struct Message {
    std::span<const unsigned char> data;
    bool cut = false;
    bool unfinished = false;
  };
  using Sink = std::function<void(const Message&)>;

  StreamFramer();

  // Takes the next bytes of the stream; each message they complete goes to
  // `sink` at once. A message cut at kMessageMax goes to the sink as soon as
  // it is known to be longer, not at its end: a counted one at its
  // kMessageMax-th byte, one with a trailer at the next byte that is not its
  // trailer (a CR there waits for one more byte: before an LF it is the
  // trailer's). True when the bytes were more than empty messages: a message
  // went to the sink, or they hold a byte of one other than a CR.
  bool Feed(std::span<const unsigned char> bytes, const Sink& sink);

  // How a stream ended.
  enum class End {
    Closed,  // the sender closed it
    Broken,  // anything else: a reset, or its reader closed it
  };
  // The stream has ended: a message under way, not yet ended by its trailer
  // or short of its count, goes to the sink as far as it came, so that
  // nothing received is lost; a count that was never finished (digits alone)
  // is a message with a trailer. The framer is then as new.
  void Finish(const Sink& sink, End end);

  // Bytes held for the message under way (at most kMessageMax + kCountDigitsMax).
  std::size_t Held() const { return held_.size(); }

  // Since the start: messages that came with a count, and those marked cut.
  std::uint64_t counted() const { return counted_; }
  std::uint64_t cut() const { return cut_; }

 private:
  enum class State {
    Start,     // between messages
    Count,     // reading the digits of a count
    Counted,   // reading the `remaining_` bytes of a counted message
    Trailer,   // reading a message up to its trailer
    Skipping,  // past kMessageMax: skipping to the message's end
  };

  // The steps of Feed: each takes what it can of the front of `bytes` and
  // returns how much; one that changes the state may take nothing.
  std::size_t StartMessage(std::span<const unsigned char> bytes);
  std::size_t ReadCount(std::span<const unsigned char> bytes);
  std::size_t ReadCounted(std::span<const unsigned char> bytes, const Sink& sink);
  std::size_t ReadTrailer(std::span<const unsigned char> bytes, const Sink& sink);
  std::size_t Skip(std::span<const unsigned char> bytes);
  // Hands a message to the sink, unless it is empty.
  void Deliver(const Message& message, const Sink& sink);

  State state_ = State::Start;
  std::vector<unsigned char> held_;  // reserved once: kMessageMax + kCountDigitsMax
  std::uint64_t remaining_ = 0;      // bytes of a count still to come (Counted, Skipping a count)
  bool skippingCount_ = false;       // Skipping: to the count's end (else to a trailer)
  std::uint64_t counted_ = 0;
  std::uint64_t cut_ = 0;
  std::uint64_t handed_ = 0;  // messages that went to the sink
};
