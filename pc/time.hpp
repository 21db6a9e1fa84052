// Time on the PC stand-in.
//
// One clock serves every device: the UART's character times, `delay`, the keyboard script. On the
// live machine it follows the host's monotonic clock; in tests it is virtual and moves only when
// the machine has nothing to do before the next scheduled event.
#pragma once

#include <chrono>
#include <cstdint>

namespace pc {

// The machine's own time line: nanoseconds since power-on.
struct MachineClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::duration<rep, period>;
  using time_point = std::chrono::time_point<MachineClock>;
  static constexpr bool is_steady = true;
};

using Duration = MachineClock::duration;
using Instant = MachineClock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

// Time that moves only when told: tests and simulations.
class VirtualClock final : public Clock {
 public:
  Instant now() const override { return now_; }
  // Time never runs backwards; an earlier instant leaves the clock where it is.
  void advance_to(Instant t) {
    if (t > now_) now_ = t;
  }
  void advance(Duration d) { advance_to(now_ + d); }

 private:
  Instant now_{};
};

}  // namespace pc
