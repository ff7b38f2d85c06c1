// The text that tells the user why the receiver cannot listen on its UDP
// port, and what to do about it. The receiver shows it when its bind fails;
// the server, which learns the error from the receiver's exit status, shows
// the same text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "Cannot listen on UDP port <port>: " and the error text (which ends with
// CR LF), then a hint for the two errors a user can do something about:
// EACCES on a port below 1024 (the capability on `receiverPath`, or a port
// above 1023) and EADDRINUSE (another program holds the port).
std::string ListenFailureText(std::uint16_t port, int err, std::string_view receiverPath);
