#include "server/receiver_control.h"

#include <string>

#include "common/error_text.h"
#include "common/names.h"
#include "platform/child_process.h"
#include "platform/window_messages.h"

namespace server {

int StartReceiver(DebugTrace& trace) {
  int pid = 0;
  const int err = platform::StartChildProcess(names::kReceiverExecutable, pid);
  if (trace.TracesToFile(TraceStep::Start)) {
    trace.DebugLog(err == 0 ? std::string("CreateProcess OK.\r\n") : GetErrorText(err));
  }
  return err;
}

int CloseReceiver(DebugTrace& trace, std::chrono::milliseconds timeout) {
  const bool traces = trace.Traces(TraceStep::Finish);
  platform::Window receiver;
  if (int err = platform::FindWindow(names::kReceiverClass, names::kReceiverCaption, receiver); err != 0) {
    if (traces) trace.DebugLog("FindWindow(WM_UDPRecv_Close): " + GetErrorText(err));
    return err;
  }
  if (traces) trace.DebugLog("FindWindow(WM_UDPRecv_Close): OK\r\n");
  platform::LRESULT result = 0;
  const int err = platform::SendMessage(receiver, WM_UDPRecv_Close, 0, 0, result, timeout);
  if (traces) {
    trace.DebugLog("SendMessage(WM_UDPRecv_Close): " +
                   (err == 0 ? std::to_string(result) + "\r\n" : GetErrorText(err)));
  }
  return err;
}

}  // namespace server
