#include "platform/widgets/message_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/error.h"
#include "platform/widgets/message_box.h"

namespace platform {

void InstallMessageLogFromEnvironment() {
  const char* path = std::getenv("VELTRAD_MESSAGE_LOG");
  if (path == nullptr || path[0] == '\0') return;
  SetMessageBoxHandler([file = std::string(path)](const MessageBoxRequest& request) {
    if (std::FILE* log = std::fopen(file.c_str(), "ab")) {
      std::fprintf(log, "%s\n%s\n\f\n", request.caption.c_str(), request.text.c_str());
      std::fclose(log);
    } else {
      // The test that asked for the log sees it missing.
      std::fprintf(stderr, "%s: %s\n", file.c_str(), ErrorText(errno).c_str());
    }
    return request.buttons == MessageBoxButtons::YesNo ? MessageBoxResult::Yes : MessageBoxResult::Ok;
  });
}

}  // namespace platform
