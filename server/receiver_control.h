// The server's two dealings with its receiver veltrad_rp: starting it hidden
// at the end of the server's start, and telling it to close at the start of a
// real close. Main thread only.
#pragma once

#include <chrono>

#include "platform/error.h"
#include "server/debug_trace.h"

namespace server {

// How long a real close waits for the receiver to handle WM_UDPRecv_Close. A
// receiver that does not answer in that time is given up, so a hung receiver
// cannot hold the server's close for ever.
inline constexpr std::chrono::milliseconds kReceiverCloseTimeout{10'000};

// Starts veltrad_rp from the server's own folder and does not wait for it.
// Traces "CreateProcess OK.\r\n", or the error text alone, under the start
// flag in file mode.
platform::Error StartReceiver(DebugTrace& trace);

// Finds the receiver's window and sends it WM_UDPRecv_Close, which returns
// once the receiver has let go of the ring and closed (or after `timeout`).
// Traces under the finish flag. Returns the error of the find or the send;
// the close goes on either way.
platform::Error CloseReceiver(DebugTrace& trace, std::chrono::milliseconds timeout = kReceiverCloseTimeout);

}  // namespace server
