// The host's time, from one source: the live machine reads real time only through a HostClock,
// given to whatever needs it (the machine's clock, the host timers, the one wait, the renderer,
// the keys). The program's is the steady clock; tests give a manual one, set as the test says,
// and nothing sleeps.
//
// One time per wake: the one wait reads the time as it wakes (LoopTime), and everyone after it in
// that wake takes that time (now()) instead of reading the clock again; only a rule that must not
// act on a time a little old (the live clock's, before a sleep or a byte sent) reads it afresh
// (read()), and that read is everyone's time from then on.
#pragma once

#include <chrono>

namespace host {

class HostClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  virtual ~HostClock() = default;
  virtual TimePoint now() const = 0;
  // The time afresh, where now() gives the time last read.
  virtual TimePoint read() const { return now(); }
};

// The host's monotonic clock: the one place in the host that reads it.
class SteadyHostClock final : public HostClock {
 public:
  TimePoint now() const override;
};

// The loop's time: the time `source` gave when last read, read again only when asked to.
class LoopTime final : public HostClock {
 public:
  explicit LoopTime(const HostClock& source) : source_(source), last_(source.read()) {}
  TimePoint now() const override { return last_; }
  TimePoint read() const override {
    last_ = source_.read();
    return last_;
  }

 private:
  const HostClock& source_;
  mutable TimePoint last_;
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
