// A trouble of the server's own (the receiver not listening, the log not
// writable, lines lost, forwarding failing, an action of an alert failing),
// told once when it begins and again only after it has ended: a trouble that
// lasts is one report, not one a tick.
#pragma once

#include <functional>
#include <string>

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
