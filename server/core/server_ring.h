// The server's side of the shared ring: it creates the mapping
// "MemoryMappedFIFO" (or finds one that an earlier run left) and maps it
// before the receiver starts; at the end it unmaps the view, closes the
// handle and removes the name, so the memory goes with the receiver's view if
// that is still open. A ring that still holds lines keeps its name.
//
// The steps trace as the server's start and end trace: only in file mode,
// under the start (open) and finish (release) flags; the start names the
// folder the ring is in. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "common/ring/mmfifo.h"
#include "platform/shared_memory.h"
#include "server/settings/debug_trace.h"

namespace server {

class ServerRing {
 public:
  ServerRing() = default;
  ~ServerRing() = default;
  ServerRing(const ServerRing&) = delete;
  ServerRing& operator=(const ServerRing&) = delete;

  // Creates (or finds the leftover of an earlier run) and maps the ring; the
  // caller then prepares its header (InitFifoHeader, or TakeOverFifoHeader
  // for a leftover). Returns the error of the step that failed; `failure` is
  // then that step's trace message ("CreateFileMapping: " or
  // "MapViewOfFile: " and the error text) without its line break, a "\n"
  // and the failed call with its file (Error::Describe: "lstat
  // /home/u/.cache/veltrad-runtime: Operation not permitted").
  platform::Error Open(DebugTrace& trace, std::string& failure);

  // Whether the ring was there already: a server before this one ended
  // without removing it, and lines may wait in it.
  bool Leftover() const { return leftover_; }

  // Whether Release leaves the name for the next start: lines still wait in
  // the ring (they could not be written at the close).
  void KeepName(bool keep) { keepName_ = keep; }

  // Whether the process `pid` maps this very ring (not one whose name was
  // removed before this one was made); false when that cannot be told.
  bool MappedBy(int pid) const;

  // The mapped ring, or nullptr.
  TMMFIFO* Fifo() const;

  // Unmaps, closes and removes the name (only a name this server created or
  // took over, and not when it is to be kept). A failed unmapping
  // is traced and handed to `showMessage` under the finish flag in file mode.
  // May be called more than once.
  void Release(DebugTrace& trace, const std::function<void(const std::string&)>& showMessage);

 private:
  platform::FileMapping mapping_;
  platform::MappedView view_;
  bool created_ = false;
  bool leftover_ = false;
  bool keepName_ = false;
};

}  // namespace server
