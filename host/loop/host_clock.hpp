// The host's time, from one source: the live machine reads real time only through a HostClock,
// given to whatever needs it (the machine's clock, the host timers, the one wait). The program's
// is the steady clock; tests give a manual one, set as the test says, and nothing sleeps.
#pragma once

#include <chrono>

namespace host {

class HostClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  virtual ~HostClock() = default;
  virtual TimePoint now() const = 0;
};

// The host's monotonic clock: the one place in the host that reads it.
class SteadyHostClock final : public HostClock {
 public:
  TimePoint now() const override;
};

// Time that moves only when told.
class ManualHostClock final : public HostClock {
 public:
  TimePoint now() const override { return now_; }
  void advance(Duration d) { now_ += d; }
  void set(TimePoint t) { now_ = t; }

 private:
  TimePoint now_{};
};

}  // namespace host
