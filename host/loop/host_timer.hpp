// Host work on the host's own time, done inside the machine's waits: a frame held back, the rest
// of an escape sequence waited for. It is no event of the machine, so it never counts as the
// machine's time (which may run behind real time, see LiveClock); a timer that brings the machine
// something (a key) ends the wait it fired in.
#pragma once

#include <chrono>
#include <optional>

namespace host {

class HostTimer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~HostTimer() = default;
  virtual std::optional<TimePoint> timer_due() const = 0;  // nothing: not armed
  // A timer that may as well fire early says from when: from then on it fires at any wake of the
  // program (another timer's, a ready fd's), so the host wakes the program once for both.
  virtual std::optional<TimePoint> timer_earliest() const { return timer_due(); }
  // Called once the due time has passed; it must disarm or re-arm the timer for later. True when
  // it gave the machine something to act on.
  virtual bool on_timer() = 0;
};

}  // namespace host
