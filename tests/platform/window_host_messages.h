// The messages that window_host, the test programs' window in another
// process, understands. Shared by the host and the tests that talk to it.
#pragma once

#include <cstdint>

namespace window_host {

inline constexpr std::uint32_t kAdd = 0x500;              // returns wParam + lParam
inline constexpr std::uint32_t kSleep = 0x501;            // sleeps wParam ms; returns 1 on the main thread, else 0
inline constexpr std::uint32_t kSequence = 0x502;         // returns wParam if it is the next number from 0, else -1
inline constexpr std::uint32_t kSequenceCount = 0x503;    // returns how many kSequence messages were handled
inline constexpr std::uint32_t kForegroundCount = 0x504;  // returns how many foreground requests came
inline constexpr std::uint32_t kCloseWindow = 0x505;      // closes the endpoint from inside its handler; returns 9

}  // namespace window_host
