// The receiver's link to the server: the server's window and the ring found
// at the first activation (the window found anew after its server's end), the line for each message and its hand-off,
// and the release of the ring at close.
//
// Outside stand-alone mode every message becomes one line in the ring,
// followed by a WM_FIFOMessage to the server's window; in stand-alone mode
// the line goes to the trace only. Main thread only.
//
// The server drains everything pending at each notification, so one
// notification stands for all lines stored before its drain: at most one is
// on its way at a time. Lines stored (or refused for want of room) while one
// is on its way are announced by the next, sent from its completion once the
// server has handled the first, since some may have landed after its drain;
// those that landed before it are announced twice, which costs the server an
// empty drain. A send that fails leaves nothing on its way: the next message
// tries again.
// With a gathering time set (SetNotifyGather), a line stored while nothing is
// on its way is announced at once only if the last notification went out at
// least that long ago; else one notification goes out when that time is up,
// for every line stored meanwhile. A trickle of lines then costs the server
// one drain (and the display one update) for several lines, while the first
// line after a quiet time still goes at once. The completion's follow-up is
// not held back, so a flood is drained as without it.
// A server that goes away with a notification on its way never completes it;
// no further one is tried then, and the lines wait in the ring. The
// receiver's watch lets go of the gone window (DetachFromServer) and, once a
// new server's window is found, attaches to it (AttachToServer): the
// notification left on its way to the old one is forgotten, and the new one
// is told of the waiting lines at once.
//
// The overflow spool (common/spool/spool_writer.h), when one is set: from the
// first line the ring has no room for, every line goes to the spool, in
// order, until the spool has ended (SpoolWriter::TakeBack: the server wrote
// every closed piece and the ring has room for the rest); only then do lines
// go to the ring again. A receiver that finds lines in the spool at its start
// stores into the spool from its first line. Only a line the spool refuses
// (full, or its folder cannot be written) is dropped; the first such loss of
// a run is said on stderr.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <QTimer>

#include "common/ring/fifo_mapping.h"
#include "common/spool/spool_writer.h"
#include "common/syslog/log_line.h"
#include "common/syslog/receiver_counters.h"
#include "platform/window_messages.h"
#include "receiver/core/debug_trace.h"
#include "receiver/core/spool_options.h"

namespace receiver {

class RingConnection {
 public:
  // The stand-alone receiver's fixed port.
  static constexpr std::uint16_t kStandAlonePort = 514;
  // While spooling, the ring's room from which the open piece is closed at
  // once rather than at its age: the server has drained the ring.
  static constexpr std::size_t kSpoolCloseRoom = std::size_t{1} << 20;

  // `trace` must outlive the core; `sendAsyncProc` runs once for each
  // notification the server's window has handled, before the next one is sent.
  RingConnection(bool standAlone, DebugTrace& trace, std::function<void()> sendAsyncProc);
  RingConnection(const RingConnection&) = delete;  // the completion holds `this`
  RingConnection& operator=(const RingConnection&) = delete;

  // Outside stand-alone mode: finds the server's window, opens the ring and
  // maps it, tracing each step and the folder the ring is in; a failed step
  // leaves its part unset. In stand-alone mode: nothing.
  void ConnectToServer();

  // The overflow spool to open once the ring is mapped (ConnectToServer);
  // none unless set.
  void SetSpool(SpoolOptions options) { spoolOptions_ = std::move(options); }

  // The port to listen on: 514 in stand-alone mode, else the ring's
  // PortNumber; none when the ring is not mapped (there is then nothing to
  // receive into).
  std::optional<std::uint16_t> ListenPort() const;

  // Stores the line of one message (a datagram, or a message framed from a
  // TCP or TLS stream) in the ring, or in stand-alone mode the trace; the
  // line names `port`, the port the message came in on. It is announced at
  // once unless a notification is on its way. A message that comes without a
  // mapped ring (after ReleaseRing) is not written anywhere.
  void Store(const IpAddress& sender, std::span<const unsigned char> message, std::uint16_t port);

  // Whether the server's window found last still takes messages: false
  // once its owner closed it or ended, and when none was found.
  bool ServerWindowUsable() const;
  // The least time between two notifications sent for lines stored while
  // nothing was on its way; 0 (the default): each goes at once. Set before
  // the first line.
  void SetNotifyGather(std::chrono::milliseconds gather) { gather_ = gather; }

  // Lets go of the server's window: notifications fail (and are traced)
  // until AttachToServer; lines are stored as before.
  void DetachFromServer();
  // `server` is the server's window from now on: nothing is on its way to
  // it, and it is notified at once of the lines that wait in the ring.
  void AttachToServer(platform::Window server);

  // Whether a server can still find the ring mapped here by its name: false
  // once the name was removed or made anew (platform::FileMapping::StillNamed).
  bool RingStillNamed() const { return fifoMapping_.StillNamed(); }
  // The bytes of lines in the ring that the log drain has not taken yet.
  std::size_t WaitingBytes() const;

  // Unmaps the ring and closes its handle; nothing reaches the ring after
  // this, and no notification is sent: the server drains a last time at its
  // close. Returns the error of the unmapping.
  platform::Error ReleaseRing();

  // The bytes the ring can take now (all of it in stand-alone mode, where
  // lines go to the trace; none without a ring), and the spool's free bytes
  // beside them while it can be written: what a stream may still deliver.
  std::size_t Room() const;

  bool standAlone() const { return standAlone_; }
  bool ringMapped() const { return ring_ != nullptr; }
  // Why ConnectToServer left the ring unmapped: the first failed step, its
  // call and file (platform::Error::Describe); empty when it is mapped.
  const std::string& ringFailure() const { return ringFailure_; }
  // Lines the ring had no room for since the start.
  std::uint64_t droppedLines() const { return droppedLines_; }
  // Messages handed to Store with a mapped ring since the start.
  std::uint64_t receivedLines() const { return receivedLines_; }
  // The spool while it is set and open, else null; whether lines go there now.
  const spool::SpoolWriter* Spool() const { return spool_.get(); }
  bool spooling() const { return spooling_; }
  // Lines the spool refused since the start (full, or not writable).
  std::uint64_t spoolDroppedLines() const { return spoolDropped_; }

  // Outside stand-alone mode: queues the receiver's counters to the server's
  // window (common/syslog/receiver_counters.h), this link's own with the listener's
  // `kernelDrops`, `cut` and `port`. Never waits; a report the window does
  // not take now (gone, or far behind) is traced and dropped: the next one
  // carries the same counters, grown.
  // `streams` (the stream listeners' counters) go before the port.
  void ReportCounters(std::uint64_t kernelDrops, std::uint64_t cut, std::uint16_t port,
                      std::span<const std::pair<ReceiverCounter, std::uint64_t>> streams = {});

 private:
  // Sends one WM_FIFOMessage and traces the attempt.
  void Notify();
  // A line was stored with nothing on its way: notifies now, or once the
  // gathering time since the last send is up.
  void NotifyOrGather();
  // The completion of the notification on its way.
  void OnNotificationHandled();
  void ReportRingFault(FifoFault fault);
  void OpenSpool();
  // The line the ring had no room for, or any line while spooling.
  void StoreInSpool(std::string_view line);
  void ReportSpoolLoss();
  std::size_t RingRoom() const;

  bool standAlone_;
  DebugTrace& trace_;
  std::function<void()> sendAsyncProc_;
  platform::SendAsyncProc completion_;
  platform::Window serverWnd_;
  platform::FileMapping fifoMapping_;
  platform::MappedView fifoView_;
  TMMFIFO* ring_ = nullptr;
  LogLineBuilder builder_;
  std::uint64_t droppedLines_ = 0;
  std::uint64_t receivedLines_ = 0;
  bool notificationOnItsWay_ = false;  // sent, its completion not run yet
  bool unannounced_ = false;           // a line stored or refused since the last send
  std::chrono::milliseconds gather_{0};
  std::chrono::steady_clock::time_point lastSend_;  // of the last notification sent
  QTimer gatherTimer_;                              // runs while lines wait for the gathering time
  bool ringFaultReported_ = false;
  std::string ringFailure_;
  SpoolOptions spoolOptions_;
  std::unique_ptr<spool::SpoolWriter> spool_;
  bool spooling_ = false;
  bool ringWasFull_ = false;  // while spooling: the ring had no room since the last CloseSoon
  std::uint64_t spoolDropped_ = 0;
  bool spoolLossReported_ = false;
  int spoolOpenError_ = 0;  // why the spool set could not be opened
};

}  // namespace receiver
