// A bound on a read that might wait on a FIFO: the tests of readers that must
// never wait run the read on a thread, and should it still wait after a
// generous while, a writer comes to the FIFO and goes again, which ends the
// wait (the FIFO's other end closes), so the test fails instead of hanging.
#pragma once

#include <chrono>
#include <future>
#include <string>

#include <fcntl.h>
#include <unistd.h>

// Runs `read` and tells whether it returned without help; `read` has returned
// either way when this returns.
template <typename Read>
bool ReturnsWithoutAWriter(const std::string& fifo, Read read) {
  std::future<void> done = std::async(std::launch::async, read);
  if (done.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return true;
  for (;;) {
    // A writer's open succeeds once the read waits at the other end.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    if (done.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) return false;
  }
}
