// Host work on the host's own time, done inside the machine's waits: a frame held back, the rest
// of an escape sequence waited for, the end of a line's hold after a read, a log's flush. It is
// no event of the machine, so it never counts as the machine's time (which may run behind real
// time, see LiveClock); a timer that brings the machine something (a key) ends the wait it fired
// in.
//
// The shape of pc::Scheduler on the host's clock: each timer is a handle its owner arms, re-arms
// and cancels from its own state, and it cancels itself when destroyed. It is a queue of its own,
// not the scheduler's with another clock, for two reasons: the machine's events are exact (an
// event runs at its instant and never before, so a run on the virtual PC replays), while a host
// timer may fire early from its `earliest` at any wake; and pc/ sees no host header, so a queue
// both used would live in pc/ and carry the host's early firing into the machine's model. The queue
// is a small array kept in order of due time, the earliest last, so the one wait sleeps until
// next() and asks nobody. A timer that may as well fire early says from when (`earliest`): from
// then on it fires at any wake of the program (another timer's, a ready fd's), so the host wakes
// the program once for both.
//
// Order: at a wake, timers fire in the order of their due times. An action may arm or cancel any
// timer, its own included; a timer armed while timers fire, for a time already passed, fires at
// the next wake, so an action that re-arms itself at once cannot hold a wake for ever.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/loop/host_clock.hpp"

namespace host {

class TimerQueue;

class HostTimer {
 public:
  using TimePoint = HostClock::TimePoint;
  // What the timer does when it fires; true when it gave the machine something to act on.
  using Action = bool (*)(void* owner);

  HostTimer(TimerQueue& queue, void* owner, Action action)
      : queue_(&queue), owner_(owner), action_(action) {}
  ~HostTimer() { cancel(); }
  HostTimer(const HostTimer&) = delete;
  HostTimer& operator=(const HostTimer&) = delete;

  // Due at `due`; with `earliest`, it may fire at any wake from then on.
  void arm(TimePoint due) { arm(due, due); }
  void arm(TimePoint earliest, TimePoint due);
  void cancel();
  bool armed() const { return armed_; }
  const HostClock& clock() const;                   // the queue's
  TimePoint due() const { return due_; }            // while armed
  TimePoint earliest() const { return earliest_; }  // while armed

 private:
  friend class TimerQueue;
  TimerQueue* queue_;
  void* owner_;
  Action action_;
  TimePoint due_{}, earliest_{};
  std::uint64_t order_ = 0;  // when it was armed: a pass fires only what was armed before it
  bool armed_ = false;
};

class TimerQueue {
 public:
  using TimePoint = HostClock::TimePoint;
  explicit TimerQueue(const HostClock& clock) : clock_(clock) { queue_.reserve(8); }
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  const HostClock& clock() const { return clock_; }
  // The earliest due time armed; nothing while no timer is.
  std::optional<TimePoint> next() const;
  // Fires every timer due at `now`, and every one that may fire early from before `now`. True
  // when one of them gave the machine something. At most wakes this is one comparison.
  bool fire(TimePoint now) { return now >= earliest_ ? run(now) : false; }

 private:
  friend class HostTimer;
  void insert(HostTimer& timer);
  void remove(HostTimer& timer);
  void recompute();
  bool run(TimePoint now);

  const HostClock& clock_;
  std::vector<HostTimer*> queue_;          // by due time, the earliest last
  TimePoint earliest_ = TimePoint::max();  // no timer fires before this
  std::uint64_t armed_count_ = 0;
};

}  // namespace host
