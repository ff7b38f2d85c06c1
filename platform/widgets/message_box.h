// The one way the programs show a message box.
//
// Every message box goes through ShowMessageBox, which hands it to the
// installed handler. The default handler shows a modal QMessageBox; a test
// installs its own handler to see the caption and text and to answer without
// a modal loop. Main thread only.
//
// Without a display (Qt's offscreen platform) nobody could see or answer a
// box, and a modal loop would hold the program for ever: the default handler
// then writes the text to stderr instead and answers as a box closed without
// a button would.
#pragma once

#include <functional>
#include <string>

namespace platform {

enum class MessageBoxIcon { None, Information, Warning, Critical };
enum class MessageBoxButtons { Ok, OkCancel, YesNo };
enum class MessageBoxResult { Ok, Cancel, Yes, No };

// Texts are UTF-8.
struct MessageBoxRequest {
  std::string caption;
  std::string text;
  MessageBoxIcon icon = MessageBoxIcon::None;
  MessageBoxButtons buttons = MessageBoxButtons::Ok;
  // Also write the text to stderr, whatever the handler does: for failures
  // that must reach a terminal or a session log even when a box is shown.
  bool toStderr = false;
};

using MessageBoxHandler = std::function<MessageBoxResult(const MessageBoxRequest&)>;

// Shows the box and returns the button the user chose. Closing the box
// without a button answers Ok, Cancel or No, after its buttons.
MessageBoxResult ShowMessageBox(const MessageBoxRequest& request);

// The modal QMessageBox itself, on any platform (the default handler uses it
// where there is a display).
MessageBoxResult ShowQMessageBox(const MessageBoxRequest& request);

// Installs `handler` (an empty one brings back the QMessageBox) and returns
// the one installed before.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace platform
