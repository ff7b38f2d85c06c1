#include "server/server_ring.h"

#include "common/error_text.h"
#include "common/fifo_mapping.h"

namespace server {

int ServerRing::Open(int portNumber, DebugTrace& trace, std::string& failure) {
  const bool traces = trace.TracesToFile(TraceStep::Start);
  if (int err = CreateFifoMapping(mapping_); err != 0) {
    failure = "CreateFileMapping: " + GetErrorText(err);
    if (traces) trace.DebugLog(failure);
    return err;
  }
  created_ = true;
  if (traces) trace.DebugLog("CreateFileMapping OK\r\n");

  if (int err = MapFifoView(mapping_, view_); err != 0) {
    failure = "MapViewOfFile: " + GetErrorText(err);
    if (traces) trace.DebugLog(failure);
    return err;
  }
  if (traces) trace.DebugLog("MapViewOfFile OK\r\n");

  InitFifoHeader(*Fifo(), portNumber);
  return 0;
}

TMMFIFO* ServerRing::Fifo() const { return FifoOf(view_); }

void ServerRing::Release(DebugTrace& trace, const std::function<void(const std::string&)>& showMessage) {
  if (view_.data() != nullptr) {
    if (int err = view_.Unmap(); err != 0 && trace.TracesToFile(TraceStep::Finish)) {
      const std::string message = "UnmapViewOfFile: " + GetErrorText(err);
      trace.DebugLog(message);
      if (showMessage) showMessage(message);
    }
  }
  mapping_.Close();
  if (created_) {
    created_ = false;
    // A name left behind is reused by the next start, so a failure costs
    // only the memory until then.
    RemoveFifoMapping();
  }
}

}  // namespace server
