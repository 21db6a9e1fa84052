// When a frame may go out, on the host's clock, given as an argument (no clock is read here).
//
// At most one frame per 16 ms while frames are sparse (a key's echo is not held up), one per
// 50 ms once they follow one another (less than two burst intervals apart): there a frame shows
// what a person can see, and the terminal is spared the rows that scroll past in between. The
// first screen goes out as it is drawn: within the start-up time a wait always gets its frame.
// A frame that is not yet due when the program waits is held for the time it becomes due.
//
// Through a burst, a frame that falls due while the text stands in the middle of its row waits
// for the row's end, for at most `row_wait` more: drawn there, the row's blanks after the text
// would be printed now and its text printed over them by the next frame. Whoever asks says
// whether the text is at a row's end (at_row_end in screen_layout.hpp).
#pragma once

#include <chrono>

namespace host {

class FramePacer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  static constexpr Duration sparse_interval = std::chrono::milliseconds(16);
  static constexpr Duration burst_interval = std::chrono::milliseconds(50);
  static constexpr Duration start_up = std::chrono::milliseconds(100);
  // A sparse frame interval: a row of text comes in that time at 57600 bit/s and faster, and a
  // slower line's frames come no more than that later.
  static constexpr Duration row_wait = sparse_interval;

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

  // A frame went out at `now`.
  void drawn(TimePoint now) {
    interval_ = drawn_ && now - last_ < 2 * burst_interval ? burst_interval : sparse_interval;
    if (!drawn_) first_ = now;
    last_ = now;
    drawn_ = true;
  }

 private:
  bool drawn_ = false;
  TimePoint first_{}, last_{};
  Duration interval_ = sparse_interval;
};

}  // namespace host
