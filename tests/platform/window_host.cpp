// window_host CLASS CAPTION: a program whose main window is only an endpoint,
// for the tests of window messages between processes. It answers the messages
// of window_host_messages.h and runs until it is killed.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <QCoreApplication>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/window_endpoint.h"
#include "window_host_messages.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_host CLASS CAPTION\n");
    return 2;
  }
  // Go with the test that started us, even when it crashes.
  const pid_t parent = getppid();
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) return 1;
  QCoreApplication app(argc, argv);
  platform::WindowEndpoint endpoint;
  long next = 0;
  long sequence_count = 0;
  long foreground_count = 0;
  auto on_message = [&](std::uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) -> platform::LRESULT {
    switch (msg) {
      case window_host::kAdd: return static_cast<platform::LRESULT>(wParam) + lParam;
      case window_host::kSleep:
        std::this_thread::sleep_for(std::chrono::milliseconds(wParam));
        return gettid() == getpid() ? 1 : 0;
      case window_host::kSequence:
        ++sequence_count;
        return static_cast<long>(wParam) == next++ ? static_cast<platform::LRESULT>(wParam) : -1;
      case window_host::kSequenceCount: return sequence_count;
      case window_host::kForegroundCount: return foreground_count;
      case window_host::kCloseWindow: endpoint.Close(); return 9;
    }
    return 0;
  };
  if (platform::Error err = endpoint.Listen(argv[1], argv[2], on_message, [&] { ++foreground_count; }); !err.ok()) {
    std::fprintf(stderr, "window_host: Listen: %s\n", err.Describe().c_str());
    return 1;
  }
  return app.exec();
}
