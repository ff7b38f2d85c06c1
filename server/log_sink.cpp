#include "server/log_sink.h"

#include "platform/append_file.h"

namespace server {

LogSink::Steps FileLogSink::Append(const std::string& path, std::string_view bytes) {
  Steps steps;
  platform::UniqueFd fd;
  steps.open = platform::OpenFileForAppend(path, fd).code();
  steps.seek = platform::SeekToEnd(fd).code();
  steps.write = platform::WriteAll(fd, bytes, steps.written).code();
  steps.close = platform::CloseFile(fd).code();
  return steps;
}

}  // namespace server
