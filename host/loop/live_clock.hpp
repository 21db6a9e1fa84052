// The live machine's clock: machine time mapped onto real time.
//
// The machine's time moves only at its waits (and when it sends, below); the program's own work
// between two waits takes no machine time, so the hot path never reads the host's clock. The idle
// wait asks reach(deadline) for the scheduler's next instant: reached, the machine's time is the
// deadline itself (however late the host woke the process); not reached, the wait sleeps the
// machine's span of time up to it and asks again. Machine time never runs backwards, and it may
// stand behind real time or ahead of it, each within a bound:
// - Behind, for a chunk. A host device hands over bytes in chunks (a pty writer's writes, a USB
//   adapter's packets), while the UART takes one byte per character time. When a chunk arrives
//   (chunk_arrived), the clock falls back to the instant its oldest byte came in on the wire, as
//   a line that carried the chunk back to back would have delivered it, never before an instant
//   the machine has seen and never more than `max_lag` behind real time. Deadlines real time has
//   passed are then reached without a sleep, so the machine runs through the character times of
//   the chunk and meets real time again, instead of sleeping (and waking) once per byte.
// - Ahead, for bytes in hand. The bytes of a chunk may be taken ahead of real time, up to one
//   character time each from the oldest, and never more than `max_lag` ahead of real time: a
//   backlog the host delivered late is taken at the line's pace without one sleep per byte, and
//   a flood the host holds in store is still taken at the line's pace in real time. A deadline
//   within `max_lead` of real time is reached too (the last bytes of a chunk that came a little
//   early); the shortest pause the program asks for (2 ms) is far longer.
// - Neither, for what is sent. Before a byte leaves for the host (sending), the clock is brought
//   up to real time and stops running ahead, so a pause after a byte sent is a real pause on the
//   wire.
// A wait that input ended (woken) lets the machine's time flow on with real time, at the lag it
// had.
//
// A backlog is taken in batches. When more bytes are in hand than the machine may take ahead of
// real time (a sender that keeps exactly to the line's rate leaves whatever the program once
// lost queued for good), the bytes beyond the bound can only be taken as real time passes, one
// character time each. Slept for one by one, that is a wake per byte; instead the wait for such a
// deadline sleeps `backlog_batch` past it (wake_at), and the machine, behind by that much, runs
// through the bytes real time has passed at one wake.
//
// A deadline within the bytes in hand is reached whatever the time, so there the loop's time
// serves (the time last read, by the wait as it woke or by any rule here; HostClock::now()), and
// the clock is read again only at every `reread_every`-th such deadline: a chunk is run through a
// microsecond or so per byte, and that time serves for the bounds and for the idle wait's look at
// the fds meanwhile. Every other deadline, and every other rule, reads the clock afresh
// (HostClock::read()), and that is the loop's time from then on.
//
// Real time comes from the host's one time source (HostClock: the one wait's loop time), given
// at construction, so the rules can be checked without sleeping; the machine's time line starts
// where it stood then.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "host/loop/host_clock.hpp"
#include "pc/time.hpp"

namespace host {

class LiveClock final : public pc::Clock {
 public:
  static constexpr pc::Duration max_lag = std::chrono::milliseconds(50);
  static constexpr pc::Duration max_lead = std::chrono::microseconds(500);
  static constexpr int reread_every = 16;
  static constexpr pc::Duration backlog_batch = std::chrono::milliseconds(16);

  // Real time counted from `origin` (by default, from now).
  explicit LiveClock(const HostClock& host) : LiveClock(host, host.read()) {}
  LiveClock(const HostClock& host, HostClock::TimePoint origin) : host_(host), origin_(origin) {}

  pc::Instant now() const override { return seen_; }
  // Real time as the loop last read it (by the wait or by a rule here), on the machine's line.
  pc::Instant real_now() const { return to_machine(host_.now()); }
  // A host instant on the machine's time line, and back.
  pc::Instant to_machine(HostClock::TimePoint t) const {
    return pc::Instant{std::chrono::duration_cast<pc::Duration>(t - origin_)};
  }
  HostClock::TimePoint to_host(pc::Instant t) const {
    return origin_ + std::chrono::duration_cast<HostClock::Duration>(t.time_since_epoch());
  }
  const HostClock& host() const { return host_; }

  // The idle wait for `deadline`. True: reached, the machine's time has moved to it (or further,
  // when it stood more than max_lag behind). False: it lies further ahead; nothing changes.
  bool reach(pc::Instant deadline) {
    const bool in_hand = deadline <= ahead_until_;
    const pc::Instant real = in_hand && ++unread_in_hand_ < reread_every ? real_now() : read_real();
    if (!in_hand && deadline > real + max_lead) return false;
    seen_ = std::max({seen_, deadline, real - max_lag});
    lag_ = real - seen_;
    return true;
  }

  // Where the wait for a deadline reach() said is not reached ends, on the machine's time line:
  // the deadline itself, or a batch past it for a byte of a backlog in hand.
  pc::Instant wake_at(pc::Instant deadline) const {
    return deadline <= in_hand_until_ ? deadline + backlog_batch : deadline;
  }

  // A wait ended by input: the machine's time flows on with real time.
  void woken() {
    const pc::Instant real = read_real();
    seen_ = std::max({seen_, real - lag_, real - max_lag});
    lag_ = real - seen_;
  }

  // A chunk came in just now, leaving `waiting` bytes in hand, which a line at this character
  // time carries back to back. Returns the instant the oldest of them came in, as the machine
  // will see it.
  pc::Instant chunk_arrived(std::int64_t waiting, pc::Duration char_time) {
    const pc::Instant real = read_real();
    const pc::Instant oldest = real - (waiting - 1) * char_time;
    const pc::Instant target = std::max({oldest, seen_, real - max_lag});
    lag_ = std::max(lag_, real - target);
    const pc::Instant from = std::max(seen_, real - lag_);
    // Taking them all takes the machine this far, however far behind the line it was.
    const pc::Instant taken = std::max(from, seen_) + waiting * char_time;
    ahead_until_ = std::max(ahead_until_, std::min(taken, real + max_lag));
    in_hand_until_ = std::max(in_hand_until_, taken);
    return from;
  }

  // A byte leaves for the host: real time from here on.
  void sending() {
    ahead_until_ = pc::Instant::min();
    in_hand_until_ = pc::Instant::min();
    const pc::Instant real = read_real();
    seen_ = std::max(seen_, real);
    lag_ = real - seen_;
  }

 private:
  pc::Instant read_real() {
    unread_in_hand_ = 0;
    return to_machine(host_.read());
  }

  const HostClock& host_;
  HostClock::TimePoint origin_;
  pc::Instant seen_{};                              // the machine's time
  pc::Duration lag_{0};                             // flowing time behind real time (< 0: ahead)
  pc::Instant ahead_until_ = pc::Instant::min();    // bytes in hand may be taken up to here
  pc::Instant in_hand_until_ = pc::Instant::min();  // taking all bytes in hand ends about here
  int unread_in_hand_ = 0;  // deadlines in hand reached since the clock was last read here
};

}  // namespace host
