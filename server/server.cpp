#include "server/server.h"

#include <exception>
#include <utility>

#include "common/names.h"
#include "platform/report.h"

namespace server {

Server::Server(Options options)
    : options_(std::move(options)),
      trace_(options_.traceFile, options_.clock),
      engine_(settings_, trace_, options_.clock, options_.logSink) {
  tick_.setInterval(options_.tickInterval);
  QObject::connect(&tick_, &QTimer::timeout, [this] { Tick(); });
}

Server::~Server() {
  tick_.stop();
  // No message may reach the engine once the ring goes.
  endpoint_.Close();
  monDisp_.reset();
  if (trace_.TracesToFile(TraceStep::Finish)) trace_.DebugLog("FormDestroy\r\n");
  ring_.Release(trace_, view_.showMessage);
}

bool Server::Start(std::optional<shell::ScreenSize> screen, std::string& failure) {
  // The receiver refuses to run unless it finds this window, so the window
  // must be findable before the receiver is started.
  if (platform::Error err = endpoint_.Listen(
          names::kServerClass, names::kServerCaption,
          [this](std::uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) {
            return OnWindowMessage(msg, wParam, lParam);
          },
          [this] {
            if (view_.comeForward) view_.comeForward();
          });
      !err.ok()) {
    platform::ReportError("the window cannot be found by other programs", err);
  }

  settings_ = ReadServerSettings(options_.iniPath, options_.executableFolder);
  if (screen) shell::BringOnScreen(settings_.Placement, *screen);
  trace_.Configure(settings_);
  SaveSettings(true);
  engine_.Log().Start();

  monDisp_ = std::make_unique<TMonDisp>(engine_.FifoEvent(), engine_.DispText(), trace_,
                                        [this](const std::string& text) {
                                          if (view_.showLines) view_.showLines(text);
                                        });

  if (!ring_.Open(settings_.PortNumber, trace_, failure).ok()) return false;
  engine_.AttachRing(ring_.Fifo());
  // A receiver that cannot be started is traced; the server runs on without it.
  (void)StartReceiver(trace_);
  tick_.start();
  return true;
}

void Server::RequestEnd(EndRequest request) {
  if (request == EndRequest::LogOff && trace_.TracesToFile(TraceStep::Finish)) {
    trace_.DebugLog("WMQueryEndSession\r\n");
  }
  endRequested_ = true;
}

bool Server::Close(bool trayIconShown, bool windowIsNormal) {
  const bool traces = trace_.Traces(TraceStep::CloseQuery);
  if (traces) {
    trace_.DebugLog(std::string("IsLiveTaskTray: ") + (trayIconShown ? "1" : "0") + "\r\n");
    trace_.DebugLog(std::string("WMQueryEndSessionFlag: ") + (endRequested_ ? "1" : "0") + "\r\n");
  }
  const bool canClose = !trayIconShown || endRequested_;
  if (canClose) {
    // The receiver first: once it has answered it appends nothing more, so
    // the flush below takes everything it received.
    // A receiver that cannot be found or does not answer is traced; the close goes on.
    if (!closedForReal_) (void)CloseReceiver(trace_, options_.receiverCloseTimeout);
    try {
      ReportUnwritten(engine_.FinalFlush());
    } catch (const std::exception& e) {
      // What stays in the ring is lost; the settings are still saved.
      platform::ReportFailure("final flush", e.what());
    }
    SaveSettings(windowIsNormal);
    if (!closedForReal_) {
      monDisp_->Terminate();
      engine_.FifoEvent().Set();
    }
    closedForReal_ = true;
  }
  if (traces) trace_.DebugLog(std::string("CanClose: ") + (canClose ? "1" : "0") + "\r\n");
  return canClose;
}

void Server::ReportUnwritten(const FinalFlushResult& flush) {
  if (flush.allWritten) return;
  const std::string left = std::to_string(flush.bytesLeft) + " bytes of received lines were not written";
  if (flush.error != 0) {
    platform::ReportFailure("final flush",
                            "cannot write to log folder " + flush.folder + ": " + flush.errorText + "; " + left);
  } else {
    platform::ReportFailure("final flush", left + ": the last line has no end");
  }
}

void Server::SaveSettings(bool windowIsNormal) {
  if (platform::Error err = WritePrivateProfile(settings_, windowIsNormal, options_.iniPath); !err.ok()) {
    platform::ReportError(options_.iniPath, err);
  }
}

platform::LRESULT Server::OnWindowMessage(std::uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) {
  if (msg == WM_FIFOMessage) {
    engine_.OnLinesWaiting(wParam, static_cast<std::uint64_t>(lParam));
  } else if (msg == WM_ShowMainForm) {
    if (view_.showMainForm) view_.showMainForm();
  }
  return 0;
}

}  // namespace server
