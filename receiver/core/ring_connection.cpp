#include "receiver/core/ring_connection.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "common/error_text.h"
#include "common/names.h"
#include "common/syslog/receiver_counters.h"
#include "common/time_stamp.h"
#include "platform/report.h"

namespace receiver {

RingConnection::RingConnection(bool standAlone, DebugTrace& trace, std::function<void()> sendAsyncProc)
    : standAlone_(standAlone),
      trace_(trace),
      sendAsyncProc_(std::move(sendAsyncProc)),
      // Copied for every notification: capturing only `this` keeps the copy
      // inside std::function, without an allocation per datagram.
      completion_([this](std::uint32_t, platform::LRESULT) { OnNotificationHandled(); }) {
  gatherTimer_.setSingleShot(true);
  QObject::connect(&gatherTimer_, &QTimer::timeout, &gatherTimer_, [this] {
    // A notification sent meanwhile (from a completion) has these lines
    // behind it; its own completion announces what it missed.
    if (unannounced_ && !notificationOnItsWay_ && ring_ != nullptr) Notify();
  });
}

void RingConnection::ConnectToServer() {
  if (standAlone_) return;
  if (platform::Error err = platform::FindWindow(names::kServerClass, names::kServerCaption, serverWnd_); err.ok()) {
    trace_.DebugLog("FindWindow: OK\r\n");
  } else {
    trace_.DebugLog("FindWindow: " + GetErrorText(err.code()));
  }
  ringFailure_.clear();
  if (platform::Error err = OpenFifoMapping(fifoMapping_); err.ok()) {
    trace_.DebugLog("OpenFileMapping OK\r\n");
    trace_.DebugLog("Ring folder: " + RingFolderOf(fifoMapping_) + "\r\n");
  } else {
    trace_.DebugLog("OpenFileMapping: " + GetErrorText(err.code()));
    ringFailure_ = err.Describe();
  }
  // Tried even when opening failed, so that the trace shows both steps.
  if (platform::Error err = MapFifoView(fifoMapping_, fifoView_); err.ok()) {
    trace_.DebugLog("MapViewOfFile OK\r\n");
    ring_ = FifoOf(fifoView_);
  } else {
    trace_.DebugLog("MapViewOfFile: " + GetErrorText(err.code()));
    if (ringFailure_.empty()) ringFailure_ = err.Describe();
  }
  if (ring_ != nullptr) OpenSpool();
}

void RingConnection::OpenSpool() {
  if (!spoolOptions_.on() || spool_) return;
  spool_ = std::make_unique<spool::SpoolWriter>(
      spool::SpoolWriter::Options{.folder = spoolOptions_.folder, .bound = spoolOptions_.bytes});
  if (platform::Error err = spool_->Open(); !err.ok()) {
    // Said at once, not at the first loss: the ring may be full long after.
    platform::ReportFailure("the overflow spool cannot be used",
                            err.Describe() + " (lines the receive ring has no room for are dropped)");
    if (trace_.on()) trace_.DebugLog("Spool: " + err.Describe() + "\r\n");
    spoolOpenError_ = err.code();
    spool_.reset();
    return;
  }
  // Lines an earlier receiver left in the spool come before any new one.
  spooling_ = spool_->Waiting();
  if (trace_.on()) {
    trace_.DebugLog("Spool folder: " + spoolOptions_.folder + (spooling_ ? " (lines wait there)" : "") + "\r\n");
  }
}

namespace {

std::uint16_t PortOf(const TMMFIFO& ring) {
  return std::atomic_ref<std::uint16_t>(const_cast<std::uint16_t&>(ring.PortNumber)).load(std::memory_order_acquire);
}

}  // namespace

std::optional<std::uint16_t> RingConnection::ListenPort() const {
  if (standAlone_) return kStandAlonePort;
  if (ring_ == nullptr) return std::nullopt;
  return PortOf(*ring_);
}

void RingConnection::Store(const IpAddress& sender, std::span<const unsigned char> message, std::uint16_t port) {
  const LocalTime now = LocalTimeNow();
  if (standAlone_) {
    trace_.DebugLog(builder_.Build(now, sender, port, message));
    return;
  }
  if (ring_ == nullptr) return;
  ++receivedLines_;
  const std::string_view line = builder_.Build(now, sender, port, message);
  FifoFault fault = FifoFault::None;
  if (spooling_) {
    StoreInSpool(line);
  } else if (!WriteFifo(line, *ring_, fault)) {
    // A ring with impossible positions is no full ring: its line is dropped
    // as before, and the ring repaired.
    if (spool_ && fault == FifoFault::None) {
      spooling_ = true;
      ringWasFull_ = true;
      StoreInSpool(line);
    } else {
      ++droppedLines_;
    }
  }
  if (fault != FifoFault::None) ReportRingFault(fault);
  // The server is told also when the line was dropped: it drains what there is.
  unannounced_ = true;
  if (!notificationOnItsWay_) NotifyOrGather();
}

void RingConnection::NotifyOrGather() {
  if (gather_.count() <= 0) {
    Notify();
    return;
  }
  if (gatherTimer_.isActive()) return;
  const auto since = std::chrono::steady_clock::now() - lastSend_;
  if (since >= gather_) {
    Notify();
  } else {
    gatherTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(gather_ - since));
  }
}

bool RingConnection::ServerWindowUsable() const { return platform::WindowFailure(serverWnd_).ok(); }

void RingConnection::DetachFromServer() {
  // The completion still awaited from the old window goes with it.
  serverWnd_ = platform::Window();
  notificationOnItsWay_ = false;
  gatherTimer_.stop();
}

void RingConnection::AttachToServer(platform::Window server) {
  serverWnd_ = std::move(server);
  notificationOnItsWay_ = false;
  // The lines that waited are the new server's to drain, announced or not.
  if (ring_ != nullptr) Notify();
}

void RingConnection::StoreInSpool(std::string_view line) {
  const std::size_t room = RingRoom();
  // The spool ends when the server has written it all and the ring can take
  // what was not closed yet; the line then goes to the ring after it.
  if (room > line.size() && spool_->TakeBack(room - line.size(), [this](std::string_view bytes) {
        if (!bytes.empty()) (void)WriteFifo(bytes, *ring_);
      })) {
    spooling_ = false;
    if (trace_.on()) trace_.DebugLog("Spool: drained; lines go to the ring again\r\n");
    if (WriteFifo(line, *ring_)) return;
    spooling_ = true;
  }
  if (!spool_->Append(line, room)) {
    ++spoolDropped_;
    ReportSpoolLoss();
    return;
  }
  // The server has drained the ring: what waits in the open piece is for it
  // now. Once for each time the ring was full: closing at every line would
  // leave a piece being closed at every moment, and the spool could never
  // end (TakeBack waits for the closed pieces to be written).
  if (room < kSpoolCloseRoom) {
    ringWasFull_ = true;
  } else if (ringWasFull_) {
    ringWasFull_ = false;
    spool_->CloseSoon();
  }
}

void RingConnection::ReportSpoolLoss() {
  if (spoolLossReported_) return;
  spoolLossReported_ = true;
  const int error = spool_->Error();
  const std::string why = error != 0 ? "cannot be written: " + spool_->LastFailure().Describe()
                                     : "is full (" + std::to_string(spool_->Bound()) + " bytes)";
  const std::string text =
      "received lines are lost: the receive ring is full and the overflow spool " + spoolOptions_.folder + " " + why;
  platform::ReportText(text);
  if (trace_.on()) trace_.DebugLog(text + "\r\n");
}

std::size_t RingConnection::RingRoom() const {
  const std::int32_t pending = PendingLog(*ring_);
  return pending < 0 || pending >= FIFO_SIZE ? 0 : static_cast<std::size_t>(FIFO_SIZE - 1 - pending);
}

std::size_t RingConnection::Room() const {
  if (standAlone_) return static_cast<std::size_t>(FIFO_SIZE);
  if (ring_ == nullptr) return 0;
  std::size_t room = spooling_ ? 0 : RingRoom();
  if (spool_ && spool_->Error() == 0) {
    const std::uint64_t used = spool_->BytesInUse();
    const std::uint64_t bound = spool_->Bound();
    if (used < bound)
      room += static_cast<std::size_t>(std::min<std::uint64_t>(bound - used, spool::SpoolWriter::kMemoryMax));
  }
  return room;
}

std::size_t RingConnection::WaitingBytes() const {
  if (ring_ == nullptr) return 0;
  const std::int32_t pending = PendingLog(*ring_);
  return pending < 0 ? 0 : static_cast<std::size_t>(pending);
}

void RingConnection::Notify() {
  gatherTimer_.stop();
  const platform::Error err =
      platform::SendMessageCallback(serverWnd_, WM_FIFOMessage, FIFO_MARKER1, FIFO_MARKER2, completion_);
  if (err.ok()) {
    notificationOnItsWay_ = true;
    unannounced_ = false;
    if (gather_.count() > 0) lastSend_ = std::chrono::steady_clock::now();
  }
  if (!trace_.on()) return;  // spares the error text when it would go nowhere
  if (err.ok()) {
    trace_.DebugLog("SendMessageCallback: OK\r\n");
  } else {
    trace_.DebugLog("SendMessageCallback: " + GetErrorText(err.code()));
  }
}

void RingConnection::ReportCounters(std::uint64_t kernelDrops, std::uint64_t cut, std::uint16_t port,
                                    std::span<const std::pair<ReceiverCounter, std::uint64_t>> streams) {
  if (standAlone_) return;
  std::vector<std::pair<ReceiverCounter, std::uint64_t>> counters = {
      {ReceiverCounter::Received, receivedLines_},
      {ReceiverCounter::KernelDrops, kernelDrops},
      {ReceiverCounter::RingRefused, droppedLines_},
      {ReceiverCounter::Cut, cut},
  };
  counters.insert(counters.end(), streams.begin(), streams.end());
  if (spoolOptions_.on()) {
    const int error = spool_ ? spool_->Error() : spoolOpenError_;
    counters.insert(counters.end(), {{ReceiverCounter::SpoolBytes, spool_ ? spool_->BytesInUse() : 0},
                                     {ReceiverCounter::SpoolMax, spoolOptions_.bytes},
                                     {ReceiverCounter::SpoolDropped, spoolDropped_},
                                     {ReceiverCounter::SpoolError, static_cast<std::uint64_t>(error)}});
  }
  counters.emplace_back(ReceiverCounter::Port, port);  // last: the report is whole when it comes
  for (const auto& [which, value] : counters) {
    const platform::Error err =
        platform::SendMessageCallback(serverWnd_, WM_ReceiverCounters, static_cast<platform::WPARAM>(which),
                                      static_cast<platform::LPARAM>(value), {});
    if (err.ok()) continue;
    if (trace_.on()) trace_.DebugLog("SendMessageCallback(WM_ReceiverCounters): " + GetErrorText(err.code()));
    return;
  }
}

void RingConnection::OnNotificationHandled() {
  notificationOnItsWay_ = false;
  sendAsyncProc_();
  // Lines stored since the send may have come after the server's drain; only
  // a new notification makes sure they are seen. After ReleaseRing the
  // server's close drains them.
  if (unannounced_ && ring_ != nullptr) Notify();
}

void RingConnection::ReportRingFault(FifoFault fault) {
  // Only a crashed or confused process leaves such positions; once is enough
  // to say so, however many lines meet them.
  if (ringFaultReported_) return;
  ringFaultReported_ = true;
  const std::string text = std::string("the receive ring's positions were impossible (") + FifoFaultText(fault) +
                           "); the ring was taken as empty";
  platform::ReportText(text);
  if (trace_.on()) trace_.DebugLog(text + "\r\n");
}

platform::Error RingConnection::ReleaseRing() {
  // The spool's open piece is closed and kept: the server writes it after
  // this receiver has gone, or the next receiver takes it over.
  spool_.reset();
  spooling_ = false;
  if (ring_ == nullptr && !fifoMapping_.valid()) return platform::Error();
  ring_ = nullptr;
  gatherTimer_.stop();
  platform::Error err = fifoView_.Unmap();
  // Closing a shared-memory handle loses no data (see FileMapping); the
  // unmapping above is what the caller reports.
  [[maybe_unused]] const platform::Error closeError = fifoMapping_.Close();
  return err;
}

}  // namespace receiver
