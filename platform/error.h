// The result of a platform call: success, or why it failed and where.
//
// A failure carries the error number (an errno value, exactly what the failed
// call set), the call that failed and, where there is one, the path or name it
// was working on, so that a report can say "shm_open /veltrad.1a2b.FIFO:
// Permission denied" where a bare number could only say "Permission denied".
//
// The call is the system call that failed, or the one whose answer was
// refused (fstat when the object belongs to another user). A refusal before
// any system call (an argument that cannot be used, no window to send to)
// names the function of ours that refused it, such as "StartChildProcess".
//
// Success holds nothing that needs freeing: making, copying and testing one
// allocates nothing. The class is [[nodiscard]]: whoever gets an Error either
// looks at it or says in the code why it does not matter.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The system's text for the error number `code` (an errno value), as strerror
// gives it: "Permission denied". A number the system has no text for gives
// "Unknown error <code>". One line, no line break; safe on any thread. Every
// text of an error number the programs show or trace comes from here.
std::string ErrorText(int code);

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;
  // A failure with `code` in `call` (a string literal: it is kept, not
  // copied) on `path`. A code of 0 is success, whatever call is named: the
  // result of a call that returns its error number can be passed as it is.
  Error(int code, const char* call, std::string_view path = {})
      : code_(code), call_(code != 0 ? call : ""), path_(code != 0 ? path : std::string_view()) {}

  // The failure errno describes, in `call` on `path`; read errno right after
  // the failed call, before anything else may change it.
  static Error FromErrno(const char* call, std::string_view path = {});

  bool ok() const { return code_ == 0; }
  // The error number; 0 on success.
  int code() const { return code_; }
  // The failed call; "" on success.
  const char* call() const { return call_; }
  // The path or name the call was working on; empty when it had none.
  const std::string& path() const { return path_; }

  // "<call> <path>: <ErrorText>", or "<call>: <ErrorText>" without a path:
  // "shm_open /veltrad.1a2b.FIFO: Permission denied". One line, no line break.
  std::string Describe() const;

 private:
  int code_ = 0;
  const char* call_ = "";
  std::string path_;
};

}  // namespace platform
