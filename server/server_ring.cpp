#include "server/server_ring.h"

#include "common/error_text.h"
#include "common/fifo_mapping.h"
#include "common/names.h"
#include "platform/message_box.h"

namespace {

bool TracesInit(const ServerSettings& s) { return s.DebugLogInit != 0 && s.DebugLogMode == 2; }
bool TracesFinish(const ServerSettings& s) { return s.DebugLogFinish != 0 && s.DebugLogMode == 2; }

}  // namespace

int ServerRing::Open(const ServerSettings& settings, DebugTrace& trace, std::string& failure) {
  if (platform::Error err = CreateFifoMapping(mapping_); !err.ok()) {
    failure = "CreateFileMapping: " + GetErrorText(err.code());
    if (TracesInit(settings)) trace.DebugLog(failure);
    return err.code();
  }
  created_ = true;
  if (TracesInit(settings)) trace.DebugLog("CreateFileMapping OK\r\n");

  if (platform::Error err = MapFifoView(mapping_, view_); !err.ok()) {
    failure = "MapViewOfFile: " + GetErrorText(err.code());
    if (TracesInit(settings)) trace.DebugLog(failure);
    return err.code();
  }
  if (TracesInit(settings)) trace.DebugLog("MapViewOfFile OK\r\n");

  InitFifoHeader(*Fifo(), settings.PortNumber);
  return 0;
}

TMMFIFO* ServerRing::Fifo() const { return FifoOf(view_); }

void ServerRing::Release(const ServerSettings& settings, DebugTrace& trace) {
  if (view_.data() != nullptr) {
    if (platform::Error err = view_.Unmap(); !err.ok() && TracesFinish(settings)) {
      const std::string message = "UnmapViewOfFile: " + GetErrorText(err.code());
      trace.DebugLog(message);
      platform::ShowMessageBox({names::kServerCaption, message});
    }
  }
  // Closing a shared-memory handle loses no data (see FileMapping), and the
  // server is going: nothing to report.
  [[maybe_unused]] const platform::Error closeError = mapping_.Close();
  if (created_) {
    created_ = false;
    // A name left behind is reused by the next start, so a failure costs
    // only the memory until then.
    [[maybe_unused]] const platform::Error removeError = RemoveFifoMapping();
  }
}
