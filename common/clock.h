// Where a program reads the local time. The programs use LocalTimeNow; tests
// hand in a clock of their own, so that a minute or a midnight passes without
// waiting for it. A clock may be read from any thread.
#pragma once

#include <functional>

#include "common/time_stamp.h"

using Clock = std::function<LocalTime()>;
