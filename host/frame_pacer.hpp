// When a frame may go out, on the host's clock, given as an argument (no clock is read here).
//
// At most one frame per 16 ms while frames are sparse (a key's echo is not held up), one per
// 50 ms once they follow one another (less than two burst intervals apart): there a frame shows
// what a person can see, and the terminal is spared the rows that scroll past in between. The
// first screen goes out as it is drawn: within the start-up time a wait always gets its frame.
// A frame that is not yet due when the program waits is held for the time it becomes due.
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

  // While the program runs: whether a frame is due.
  bool due(TimePoint now) const { return !drawn_ || now - last_ >= interval_; }
  // At a wait: draw now, or hold the frame until next_due().
  bool draw_at_wait(TimePoint now) const { return due(now) || now - first_ < start_up; }
  TimePoint next_due() const { return last_ + interval_; }
  Duration interval() const { return interval_; }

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
