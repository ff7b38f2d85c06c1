// Every name and number that veltrad, veltrad_rp and pondrel share or look
// each other up by. Both sides of each meeting point include this one header,
// so they cannot drift apart.
#pragma once

#include <cstdint>

namespace names {

// Main windows, looked up by class and caption together.
inline constexpr char kServerClass[] = "Tveltrad_form";
inline constexpr char kServerCaption[] = "veltrad";
inline constexpr char kReceiverClass[] = "Tveltrad_rp_form";
inline constexpr char kReceiverCaption[] = "veltrad_rp";
inline constexpr char kSenderClass[] = "Tpondrel_Form1";
inline constexpr char kSenderCaption[] = "pondrel";

// Single-instance mutexes, one per program.
inline constexpr char kServerMutex[] = "veltrad_MUTEX";
inline constexpr char kReceiverMutex[] = "UDPRecvMUTEX";
inline constexpr char kSenderMutex[] = "pondrel_Mutex";

// The shared ring and the server's wake-up event for its display thread.
inline constexpr char kFifoMapping[] = "MemoryMappedFIFO";
inline constexpr char kDisplayEvent[] = "Object1";

// The server's note of the ring's piece being written to the log files, in
// the runtime folder, for the next server after a crash.
inline constexpr char kRingFlushJournal[] = "flush-journal.ring";

// The receiver's executable, started from the server's own folder.
inline constexpr char kReceiverExecutable[] = "veltrad_rp";

}  // namespace names

// Private window messages.
inline constexpr std::uint32_t WM_USER = 0x400;
inline constexpr std::uint32_t WM_FIFOMessage = WM_USER + 1;    // receiver -> server: lines waiting
inline constexpr std::uint32_t WM_UDPRecv_Close = WM_USER + 2;  // server -> receiver: close now
inline constexpr std::uint32_t WM_TaskTrayIcon = WM_USER + 3;   // tray icon -> server
inline constexpr std::uint32_t WM_ShowMainForm = WM_USER + 4;   // second server start -> server
// receiver -> server: one of its counters (common/syslog/receiver_counters.h)
inline constexpr std::uint32_t WM_ReceiverCounters = WM_USER + 5;

// wParam and lParam of every WM_FIFOMessage; the server drains only when both match.
inline constexpr std::uint32_t FIFO_MARKER1 = 0x56A7F1F0;
inline constexpr std::uint32_t FIFO_MARKER2 = 0x0F1F7A65;

// How veltrad_rp ends, as its exit status: the server, which watches the
// receiver it started, tells the user why it stopped and whether starting it
// again can help.
namespace receiver_exit {
inline constexpr int kNormal = 0;          // File > Exit or the server's close
inline constexpr int kNoServer = 2;        // started without a running server (not stand-alone)
inline constexpr int kAlreadyRunning = 3;  // another receiver holds this runtime folder's mark
inline constexpr int kNoRing = 4;          // the server's ring could not be opened
// Its server was gone, and lines were lost before a new one came: the ring
// (or what takes its overflow) was full.
inline constexpr int kOrphanLost = 5;
// The port could not be bound: kListenFailed + the error number (errno is
// below 128 on Linux); see ListenErrorOf.
inline constexpr int kListenFailed = 64;

inline constexpr int ListenExitCode(int err) { return err > 0 && err < 128 ? kListenFailed + err : kListenFailed; }
// The bind's error number of an exit status, or 0 when the status says
// something else (kListenFailed alone: the number was not known).
inline constexpr int ListenErrorOf(int exitCode) {
  return exitCode > kListenFailed && exitCode < kListenFailed + 128 ? exitCode - kListenFailed : 0;
}
inline constexpr bool IsListenFailure(int exitCode) {
  return exitCode >= kListenFailed && exitCode < kListenFailed + 128;
}
}  // namespace receiver_exit
