// The text of a system error number, as the debug traces and message boxes
// show it behind the name of a failed call: "(" number ")" text CR LF, the
// text being platform::ErrorText's.
#pragma once

#include <cstdint>
#include <string>

// `code` is taken as a 32-bit number: 2147483648 and above are written as their
// negative value (4294967295 as -1). A number the system has no text for still
// gives a text that ends the trace line with CR LF.
std::string GetErrorText(std::int64_t code);
