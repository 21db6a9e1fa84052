// The machine's event queue: everything that will happen on the PC stand-in at a known instant of
// machine time, one queue for the whole machine.
//
// Each device owns its events and arms, re-arms and cancels them itself from its own state: the
// UART arms "transmitter shift done" when a byte starts shifting and "next character can be
// received" when its receiver is free and the line has said a byte is there; a scripted keyboard
// arms its next key; a lost host device arms its next attempt to open. Nobody asks a device
// whether something is due: at an instruction boundary the machine compares the clock with
// next() and, only when that instant is reached, runs what is due. The idle wait sleeps up to
// next(), and nothing else.
//
// Order: events run in the order of their instants; events armed for the same instant run in the
// order they were armed. An action may arm or cancel any event, its own included. An event armed
// while due events run, for an instant already reached, runs at the next boundary, so an action
// that re-arms itself "as soon as possible" (Instant::min()) cannot hold a boundary for ever.
//
// An event cancels itself when it is destroyed, so a device that goes away leaves nothing behind.
// (The live host's timers, host/loop/host_timer.hpp, have the same shape in a queue of their own:
// they may fire early, which an event of the machine never does.)
// The queue is a small array kept in order, the earliest event last: a machine has a handful of
// events (two per UART, the keyboard, a line's retry), so arming one is a few comparisons and
// running the earliest takes it off the end.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/time.hpp"

namespace pc {

class Scheduler;

class Event {
 public:
  // What the event does when it falls due: `owner` as given, `now` the boundary's time (at or
  // after the instant armed).
  using Action = void (*)(void* owner, Instant now);

  Event(Scheduler& scheduler, void* owner, Action action)
      : scheduler_(&scheduler), owner_(owner), action_(action) {}
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Due at `at` from now on (an armed event moves); Instant::min() for the next boundary.
  void arm(Instant at);
  void cancel();
  bool armed() const { return armed_; }
  Instant at() const { return at_; }  // while armed

 private:
  friend class Scheduler;
  Scheduler* scheduler_;
  void* owner_;
  Action action_;
  Instant at_{};
  std::uint64_t order_ = 0;  // when it was armed, for events due at the same instant
  bool armed_ = false;
};

class Scheduler {
 public:
  Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // The earliest instant an event is armed for; Instant::max() while none is.
  Instant next() const { return next_; }

  // Runs every event due at `now`, earliest first. At most boundaries this is one comparison.
  void run_due(Instant now) {
    if (now >= next_) run(now);
  }

  // A device read that can only change at a later event (a poll of LSR waiting for THRE): the
  // machine then waits for the next event instead of letting the program spin. Taken (and
  // cleared) by the machine after each bus read.
  void note_poll() { polled_ = true; }
  bool take_poll() {
    const bool polled = polled_;
    polled_ = false;
    return polled;
  }

 private:
  friend class Event;
  void arm(Event& event, Instant at);
  void cancel(Event& event);
  void run(Instant now);
  void run_behind(Instant now, std::uint64_t armed_before);
  void remove(Event& event);

  std::vector<Event*> queue_;  // by instant, then by arming order; the earliest last
  Instant next_ = Instant::max();
  std::uint64_t armed_count_ = 0;
  bool polled_ = false;
};

inline void Event::arm(Instant at) {
  scheduler_->arm(*this, at);
}

inline void Event::cancel() {
  if (armed_) scheduler_->cancel(*this);
}

}  // namespace pc
