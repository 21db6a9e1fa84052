// The live machine's clock: the host's monotonic clock, counted from power-on, allowed to run a
// little behind it (at most `max_lag`) while the machine catches up with what the host delivered.
//
// The machine's time moves at its waits, which is where the idle wait brings it up to date; the
// program's own work between two waits takes no machine time, so the hot path never reads the
// host's clock. A host device hands over bytes in chunks (a pty writer's writes, a USB adapter's
// packets), while the UART model takes one byte per character time of machine time. Were machine
// time always real time, the machine would sleep one character time after every byte, wake once
// per byte, and fall behind the line by every late wake-up. Instead:
// - when a chunk arrives, the clock falls back to the instant its oldest byte came in on the wire
//   (`fall_back_to`; never before an instant the machine has already seen);
// - a wait ends at its own deadline, not at the moment the host happened to wake the process
//   (`catch_up_to`): a deadline that real time has passed costs no sleep at all, so the machine
//   runs through the character times of a backlog without sleeping until it meets real time;
// - bytes already in hand may be taken ahead of real time (`may_run_ahead_until`): a backlog the
//   host delivered late would otherwise be taken one sleep per byte for as long as the line
//   keeps it up;
// - a wait ended by input lets the machine's time flow on with real time (`flow`);
// - a wait that ends ahead of real time sleeps as long as the machine's clock says, so spans of
//   time keep their real length;
// - whatever leaves for the host (`keep_up`) first brings the clock up to real time, so a pause
//   after a byte sent is a real pause on the wire.
#pragma once

#include <algorithm>
#include <chrono>

#include "pc/time.hpp"

namespace host {

class LiveClock final : public pc::Clock {
 public:
  static constexpr pc::Duration max_lag = std::chrono::milliseconds(50);
  // How far a wait may end ahead of real time without a sleep: the last bytes of a chunk the
  // host delivered a little early, not a pause the program asks for (its shortest is 2 ms).
  static constexpr pc::Duration max_lead = std::chrono::microseconds(500);

  pc::Instant now() const override { return seen_; }

  pc::Instant real_now() const {
    return pc::Instant{
        std::chrono::duration_cast<pc::Duration>(std::chrono::steady_clock::now() - start_)};
  }

  // How far behind real time the machine is.
  pc::Duration lag() const { return lag_; }

  // The machine's time moves on to `t`, an instant real time has passed or all but reached (a
  // deadline reached, or one it need not sleep for). False, and nothing changes, when `t` still
  // lies further ahead.
  bool catch_up_to(pc::Instant t) {
    const pc::Instant real = real_now();
    if (t > real + max_lead && t > ahead_until_) return false;
    seen_ = std::max({seen_, t, real - max_lag});
    lag_ = real - seen_;
    return true;
  }

  // What the host just delivered began to arrive at `t`: the clock goes back towards it, as far
  // as the bound and the instants already seen allow (it never moves forward here). Returns the
  // instant the machine's time flows on from.
  pc::Instant fall_back_to(pc::Instant t) {
    const pc::Instant real = real_now();
    const pc::Instant target = std::max({t, seen_, real - max_lag});
    if (real - target > lag_) lag_ = real - target;
    return std::max(seen_, real - lag_);
  }

  // Real time passed during a wait that input ended: the machine's time goes along with it.
  void flow() {
    const pc::Instant real = real_now();
    seen_ = std::max({seen_, real - lag_, real - max_lag});
    lag_ = real - seen_;
  }

  // The bytes a line holds take the machine's time up to `t` at the line's pace: waits up to
  // then need not wait for real time.
  // Never more than `max_lag` ahead, so that a flood the host holds in store is still taken at
  // the line's pace in real time, not as fast as the machine can go.
  void may_run_ahead_until(pc::Instant t) {
    ahead_until_ = std::max(ahead_until_, std::min(t, real_now() + max_lag));
  }

  // Real time from now on: the machine's clock jumps forward to it, and runs ahead no more.
  void keep_up() {
    ahead_until_ = pc::Instant::min();
    const pc::Instant real = real_now();
    seen_ = std::max(seen_, real);
    lag_ = real - seen_;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  pc::Duration lag_{0};  // where flowing time stands behind real time (negative: ahead)
  pc::Instant seen_{};   // the machine's time
  pc::Instant ahead_until_ = pc::Instant::min();
};

}  // namespace host
