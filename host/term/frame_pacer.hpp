// When a frame goes out: every "when to draw" of the renderer, on times given as arguments (no
// clock is read here; where the host's time may not be needed, the caller gives a way to get it,
// called at most once: the loop's time, read once a wake, host_clock.hpp).
//
// At most one frame per 16 ms while frames are sparse (a key's echo is not held up), one per
// 50 ms once they follow one another (less than two burst intervals apart): there a frame shows
// what a person can see, and the terminal is spared the rows that scroll past in between. The
// first screen goes out as it is drawn: within the start-up time a wait always gets its frame.
//
// The machine tells three kinds of moment:
// - Running (a boundary, or a wait that ends within a frame interval: the next byte of a burst a
//   character time away). A frame goes out only when one is due. The machine's time rules it
//   out first, without asking the host's time: a machine catching up with its line runs ahead
//   through its time, so the host's time decides.
// - A wait with something new to show: the frame goes out now, or, when the host fires timers in
//   its idle wait (hold_at_waits) and the last frame went out less than an interval ago (a burst
//   that arrives in chunks), it is held back for the timer.
// - The held frame's time: the machine runs first (what came in with this wake goes through it),
//   and the frame goes out at its next wait; a wake that brought nothing more ends the burst, and
//   the row's end is not waited for.
//
// Through a burst, a frame that falls due while the text stands in the middle of its row waits
// for the row's end, for at most `row_wait` more (by the machine's time: the row's bytes come at
// the line's pace): drawn there, the row's blanks after the text would be printed now and its
// text printed over them by the next frame. Whoever asks says whether the text is at a row's end
// (at_row_end in screen_layout.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "host/loop/host_clock.hpp"
#include "pc/time.hpp"

namespace host {

class FramePacer {
 public:
  using TimePoint = HostClock::TimePoint;
  using Duration = HostClock::Duration;
  static constexpr Duration sparse_interval = std::chrono::milliseconds(16);
  static constexpr Duration burst_interval = std::chrono::milliseconds(50);
  static constexpr Duration start_up = std::chrono::milliseconds(100);
  // A sparse frame interval: a row of text comes in that time at 57600 bit/s and faster, and a
  // slower line's frames come no more than that later.
  static constexpr Duration row_wait = sparse_interval;

  // Whether waits may hold a frame back for the timer (held_due); without, a wait always gets
  // its frame at once.
  void hold_at_waits(bool on) { hold_ = on; }

  // A wait that ends within a frame interval is part of a burst: a moment of running.
  static bool brief_wait(pc::Instant machine, std::optional<pc::Instant> until) {
    return until && *until - machine < sparse_interval;
  }

  // The machine running at `machine`: the host time to draw at, or nothing. `host_now()` reads
  // the host's clock and `row_end()` tells whether the text is at a row's end; each is called
  // only when needed.
  template <class HostNow, class RowEnd>
  std::optional<TimePoint> running(pc::Instant machine, HostNow&& host_now, RowEnd&& row_end) {
    std::optional<TimePoint> host;
    if (!due_seen_) {
      if (machine - last_machine_ < interval_) return std::nullopt;
      host = host_now();
      if (!due(*host)) return std::nullopt;
      due_seen_ = true;
    }
    if (in_burst() && !row_end()) {
      if (row_wait_from_ == no_wait) row_wait_from_ = machine;
      if (machine - row_wait_from_ < row_wait) return std::nullopt;
    }
    return host ? *host : host_now();
  }

  // A wait at host time `host` with something new to show (the console at `version`): true to
  // draw now, false when the frame is held for the timer.
  bool waiting(TimePoint host, std::uint64_t version, bool row_end) {
    const bool woke_for_it = due_seen_ && version == version_at_wake_;
    if (!hold_ || draw_at_wait(host, row_end || woke_for_it)) return true;
    held_ = true;
    due_seen_ = due_seen_ || due(host);
    return false;
  }
  // Nothing new to show: nothing is held.
  void nothing_new() { forget_held(); }

  // When the held frame wakes the program (nothing: none is held): when it falls due, and once
  // that wake brought nothing to the end of a row, at the end of its wait for it.
  template <class RowEnd>
  std::optional<TimePoint> held_due(RowEnd&& row_end) const {
    if (!held_) return std::nullopt;
    return due_seen_ ? held_until(row_end()) : next_due();
  }
  bool holding() const { return held_; }
  // The held frame's time came, with the console at `version`.
  void held_woke(std::uint64_t version) {
    held_ = false;
    due_seen_ = true;
    version_at_wake_ = version;
  }

  // A frame went out at host time `host`, machine time `machine`.
  void drawn(TimePoint host, pc::Instant machine) {
    forget_held();
    interval_ = drawn_ && host - last_ < 2 * burst_interval ? burst_interval : sparse_interval;
    if (!drawn_) first_ = host;
    last_ = host;
    drawn_ = true;
    last_machine_ = machine;
  }

  // The rules the moments above follow, on the host's clock.
  // Whether a frame is due: the interval since the last one is up.
  bool due(TimePoint now) const { return !drawn_ || now - last_ >= interval_; }
  // Whether a frame due goes out now, the text at a row's end or not.
  bool draw_now(TimePoint now, bool row_end) const {
    return due(now) && (row_end || !in_burst() || now >= next_due() + row_wait);
  }
  // At a wait: draw now, or hold the frame until held_until().
  bool draw_at_wait(TimePoint now, bool row_end) const {
    return draw_now(now, row_end) || now - first_ < start_up;
  }
  TimePoint next_due() const { return last_ + interval_; }
  // When a frame held at a wait goes out, if the text stays where it is.
  TimePoint held_until(bool row_end) const {
    return row_end || !in_burst() ? next_due() : next_due() + row_wait;
  }
  Duration interval() const { return interval_; }
  bool in_burst() const { return interval_ == burst_interval; }

 private:
  void forget_held() {
    held_ = false;
    due_seen_ = false;
    row_wait_from_ = no_wait;
  }

  bool hold_ = false;
  bool drawn_ = false;
  TimePoint first_{}, last_{};
  Duration interval_ = sparse_interval;
  pc::Instant last_machine_{};         // the machine's time at the last frame
  bool held_ = false;                  // a frame held back at a wait
  bool due_seen_ = false;              // the host's clock found the next frame due
  std::uint64_t version_at_wake_ = 0;  // the console's version when a held frame fell due
  // The machine's time at which a frame due began to wait for the end of the row.
  static constexpr pc::Instant no_wait = pc::Instant::max();
  pc::Instant row_wait_from_ = no_wait;
};

}  // namespace host
