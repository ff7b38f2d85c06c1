// The server's side of the shared ring: it creates the mapping
// "MemoryMappedFIFO", maps it, and prepares the header before the receiver
// starts; at the end it unmaps the view, closes the handle and removes the
// name, so the memory goes with the receiver's view if that is still open.
//
// The steps trace as the server's start and end trace: only in file mode,
// under the start (open) and finish (release) flags. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "common/mmfifo.h"
#include "platform/shared_memory.h"
#include "server/debug_trace.h"

namespace server {

class ServerRing {
 public:
  ServerRing() = default;
  ~ServerRing() = default;
  ServerRing(const ServerRing&) = delete;
  ServerRing& operator=(const ServerRing&) = delete;

  // Creates (or takes over a leftover of an earlier run) and maps the ring,
  // then sets WP, RP1 and RP2 to 0 and the header's port to the low 16 bits
  // of `portNumber`. Returns the error of the step that failed;
  // `failure` is then that step's trace message ("CreateFileMapping: " or
  // "MapViewOfFile: " and the error text).
  platform::Error Open(int portNumber, DebugTrace& trace, std::string& failure);

  // The mapped ring, or nullptr.
  TMMFIFO* Fifo() const;

  // Unmaps, closes and removes the name (only a name this server created:
  // one it could not take over belongs to someone else). A failed unmapping
  // is traced and handed to `showMessage` under the finish flag in file mode.
  // May be called more than once.
  void Release(DebugTrace& trace, const std::function<void(const std::string&)>& showMessage);

 private:
  platform::FileMapping mapping_;
  platform::MappedView view_;
  bool created_ = false;
};

}  // namespace server
