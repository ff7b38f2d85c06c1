// A trouble of the server's own (the receiver not listening, the log not
// writable, lines lost, forwarding failing, an action of an alert failing),
// told once when it begins and again only after it has ended: a trouble that
// lasts is one report, not one a tick.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace server {

enum class TroubleLevel { Warning, Error };

struct Trouble {
  TroubleLevel level = TroubleLevel::Warning;
  std::string text;  // one line, no line break: "the log folder is not writable: ..."
};

// Where the server hands its troubles: stderr, and what the window or an
// alert shows. Empty when nobody listens.
using TroubleSink = std::function<void(const Trouble&)>;

// One trouble's run of failures: Fail tells `trouble` to `sink` only on the
// first failure since the last success, Succeed ends the run.
class TroubleOnce {
 public:
  // True when this failure was told (the first of its run).
  bool Fail(const TroubleSink& sink, const Trouble& trouble) {
    if (told_) return false;
    told_ = true;
    if (sink) sink(trouble);
    return true;
  }
  void Succeed() { told_ = false; }
  bool told() const { return told_; }

 private:
  bool told_ = false;
};

}  // namespace server

namespace server {

struct ServerStatus;

// The server's own troubles as its status shows them, each told once per
// run: the receiver not listening, the log not writable, lines lost by the
// kernel, the full ring or the spool, a stream listener that cannot listen,
// forwarding failing (with its reason), TLS clients refused. The receiver's
// run ends with a good run (no problem left), not with each start again. A
// run of lost lines or refused clients ends when lines (or TLS messages)
// come in again with none lost (refused) since the last look; the others
// end when their state is good again.
class TroubleWatch {
 public:
  // What is new since the last look at `status`.
  std::vector<Trouble> Look(const ServerStatus& status);

 private:
  // A count that a receiver's restart sets back to 0 again: what it grew by.
  struct Count {
    std::uint64_t last = 0;
    std::uint64_t Grew(std::uint64_t now) {
      const std::uint64_t grown = now >= last ? now - last : now;
      last = now;
      return grown;
    }
  };

  TroubleOnce receiver_, log_, kernel_, ring_, spool_, tcp_, tls_, forward_, tlsRefused_;
  Count received_, kernelDrops_, ringRefused_, spoolDropped_, tlsMessages_, tlsFailed_;
};

}  // namespace server
