/*
 * Launches the receiver as a child process and later asks it to close through a window message.
 * Each failure goes back as a platform error, so the caller decides whether to carry on.
 */
#include "server/receiver_control.h"

#include <string>

#include "common/error_text.h"
#include "common/names.h"
#include "platform/child_process.h"
#include "platform/window_messages.h"

namespace server {

platform::Error StartReceiver(DebugTrace& trace) {
  // The pid is not kept, because CloseReceiver reaches the receiver through its window's class and
  // caption.
  int pid = 0;
  const platform::Error err = platform::StartChildProcess(names::kReceiverExecutable, pid);
  if (trace.TracesToFile(TraceStep::Start)) {
    trace.DebugLog(err.ok() ? std::string("CreateProcess OK.\r\n") : GetErrorText(err.code()));
  }
  return err;
}

platform::Error CloseReceiver(DebugTrace& trace, std::chrono::milliseconds timeout) {
  const bool traces = trace.Traces(TraceStep::Finish);
  platform::Window receiver;
  if (platform::Error err = platform::FindWindow(names::kReceiverClass, names::kReceiverCaption, receiver);
      !err.ok()) {
    if (traces) trace.DebugLog("FindWindow(WM_UDPRecv_Close): " + GetErrorText(err.code()));
    return err;
  }
  if (traces) trace.DebugLog("FindWindow(WM_UDPRecv_Close): OK\r\n");
  // The receiver's reply goes only into the trace; the returned error says whether the send itself
  // worked.
  platform::LRESULT result = 0;
  const platform::Error err = platform::SendMessage(receiver, WM_UDPRecv_Close, 0, 0, result, timeout);
  if (traces) {
    trace.DebugLog("SendMessage(WM_UDPRecv_Close): " +
                   (err.ok() ? std::to_string(result) + "\r\n" : GetErrorText(err.code())));
  }
  return err;
}

}  // namespace server
