#include "server/logfiles/log_sink.h"

#include <cerrno>
#include <utility>

#include "platform/append_file.h"
#include "platform/checked_open.h"

namespace server {

LogSink::Steps FileLogSink::Append(const std::string& path, std::string_view first, std::string_view second) {
  Steps steps;
  const bool groupRead = settings_ != nullptr && settings_->LogGroupRead == 1;
  const unsigned fileMode = groupRead ? 0640 : 0600;
  platform::UniqueFd fd;
  platform::Error opened = platform::OpenFileForAppend(path, fd, fileMode);
  if (const std::size_t slash = path.rfind('/'); opened.code() == ENOENT && slash != std::string::npos) {
    // The folder is missing (first start, a removed or renamed folder, a new
    // folder typed into Setup): made here, at the write that needs it.
    platform::Error made = platform::CreateFolders(path.substr(0, slash), groupRead ? 0750 : 0700);
    opened = made.ok() ? platform::OpenFileForAppend(path, fd, fileMode) : std::move(made);
  }
  steps.open = opened.code();
  steps.refused = platform::IsRefusedFile(opened);
  steps.seek = platform::SeekToEnd(fd).code();
  steps.write = platform::WriteAll(fd, first, second, steps.written).code();
  steps.close = platform::CloseFile(fd).code();
  return steps;
}

}  // namespace server
