#include "server/core/server_ring.h"

#include <string>
#include <string_view>

#include "common/error_text.h"
#include "common/ring/fifo_mapping.h"
#include "platform/child_process.h"
#include "platform/report.h"

namespace server {
namespace {

// The step's trace line, less its line break, then the call and the file
// that failed, which tell a foreign folder from a full disk.
std::string FailureText(std::string_view traceLine, const platform::Error& err) {
  return std::string(platform::WithoutLineBreaks(traceLine)) + "\n" + err.Describe();
}

}  // namespace

platform::Error ServerRing::Open(DebugTrace& trace, std::string& failure) {
  const bool traces = trace.TracesToFile(TraceStep::Start);
  if (platform::Error err = CreateFifoMapping(mapping_); !err.ok()) {
    const std::string line = "CreateFileMapping: " + GetErrorText(err.code());
    if (traces) trace.DebugLog(line);
    failure = FailureText(line, err);
    return err;
  }
  created_ = true;
  leftover_ = mapping_.existed();
  if (traces) {
    trace.DebugLog("CreateFileMapping OK\r\n");
    // The place may be a fallback (see platform/shared_memory.h): which one
    // it is tells why the ring is not in memory.
    trace.DebugLog("Ring folder: " + RingFolderOf(mapping_) + "\r\n");
  }

  if (platform::Error err = MapFifoView(mapping_, view_); !err.ok()) {
    const std::string line = "MapViewOfFile: " + GetErrorText(err.code());
    if (traces) trace.DebugLog(line);
    failure = FailureText(line, err);
    return err;
  }
  if (traces) trace.DebugLog("MapViewOfFile OK\r\n");
  return platform::Error();
}

TMMFIFO* ServerRing::Fifo() const { return FifoOf(view_); }

bool ServerRing::MappedBy(int pid) const {
  bool maps = false;
  if (platform::Error err = platform::ProcessMapsFile(pid, mapping_.fd(), maps); !err.ok()) {
    platform::ReportError("what veltrad_rp maps is not known", err);
    return false;
  }
  return maps;
}

void ServerRing::Release(DebugTrace& trace, const std::function<void(const std::string&)>& showMessage) {
  if (view_.data() != nullptr) {
    if (platform::Error err = view_.Unmap(); !err.ok() && trace.TracesToFile(TraceStep::Finish)) {
      const std::string message = "UnmapViewOfFile: " + GetErrorText(err.code());
      trace.DebugLog(message);
      if (showMessage) showMessage(message);
    }
  }
  // Closing a shared-memory handle loses no data (see FileMapping), and the
  // server is going: nothing to report.
  [[maybe_unused]] const platform::Error closeError = mapping_.Close();
  if (created_ && !keepName_) {
    created_ = false;
    // A name left behind is reused by the next start, so a failure costs
    // only the memory until then.
    [[maybe_unused]] const platform::Error removeError = RemoveFifoMapping();
  }
}

}  // namespace server
