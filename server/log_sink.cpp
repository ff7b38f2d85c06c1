#include "server/log_sink.h"

#include <cerrno>

#include "platform/append_file.h"

namespace server {

LogSink::Steps FileLogSink::Append(const std::string& path, std::string_view bytes) {
  Steps steps;
  platform::UniqueFd fd;
  steps.open = platform::OpenFileForAppend(path, fd).code();
  if (const std::size_t slash = path.rfind('/'); steps.open == ENOENT && slash != std::string::npos) {
    // The folder is missing (first start, a removed or renamed folder, a new
    // folder typed into Setup): made here, at the write that needs it.
    const platform::Error made = platform::CreateFolders(path.substr(0, slash));
    steps.open = made.ok() ? platform::OpenFileForAppend(path, fd).code() : made.code();
  }
  steps.seek = platform::SeekToEnd(fd).code();
  steps.write = platform::WriteAll(fd, bytes, steps.written).code();
  steps.close = platform::CloseFile(fd).code();
  return steps;
}

}  // namespace server
