// A clock that stands still until the test moves it, so a minute or a
// midnight passes at once. Local time is the clock's own calendar: no time
// zone is involved.
#pragma once

#include <chrono>
#include <mutex>

#include "common/clock.h"

class FakeClock {
 public:
  using Time = std::chrono::sys_time<std::chrono::milliseconds>;

  explicit FakeClock(Time start) : now_(start) {}

  // Safe to read from the display thread while the test moves the clock.
  Clock AsClock() {
    return [this] {
      std::lock_guard lock(mutex_);
      return Split(now_);
    };
  }
  Time Now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void Set(Time t) {
    std::lock_guard lock(mutex_);
    now_ = t;
  }

  static LocalTime Split(Time t) {
    using namespace std::chrono;
    const auto day = floor<days>(t);
    const year_month_day ymd(day);
    const hh_mm_ss hms(t - day);
    return LocalTime{static_cast<std::uint16_t>(static_cast<int>(ymd.year())),
                     static_cast<std::uint16_t>(static_cast<unsigned>(ymd.month())),
                     static_cast<std::uint16_t>(static_cast<unsigned>(ymd.day())),
                     static_cast<std::uint16_t>(hms.hours().count()),
                     static_cast<std::uint16_t>(hms.minutes().count()),
                     static_cast<std::uint16_t>(hms.seconds().count()),
                     static_cast<std::uint16_t>(hms.subseconds().count())};
  }

 private:
  mutable std::mutex mutex_;
  Time now_;
};

// A moment of the fake calendar.
inline FakeClock::Time At(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  using namespace std::chrono;
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
}
