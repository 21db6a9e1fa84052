/*
 * Plays a file in real time from one timer, which play_due() arms again after each wake until the
 * file has ended or failed, then closes it.
 */
#include "host/dorva_board/file_player.hpp"

#include <chrono>

namespace host {

FilePlayer::FilePlayer(TimerQueue& timers, PacedFile& file, const SharedBoardState& state)
    : file_(file),
      state_(state),
      timer_(timers, this, [](void* p) { return static_cast<FilePlayer*>(p)->play_due(); }),
      started_(timers.clock().now()) {
  timer_.arm(due(0));
}

HostTimer::TimePoint FilePlayer::due(std::uint64_t block) const {
  // Counted from the start, so rounding does not add up; blocks of 120 frames at 48000 Hz make
  // block 3 due at 10 ms.
  const double seconds = static_cast<double>((block + 1) * file_.block_frames()) / file_.rate();
  return started_ +
         std::chrono::duration_cast<HostClock::Duration>(std::chrono::duration<double>(seconds));
}

bool FilePlayer::play_due() {
  const auto now = timer_.clock().now();
  while (due(next_) <= now) {
    if (!file_.play_block(state_.load())) {
      status_ = file_.finish();
      done_ = true;
      return true;
    }
    ++next_;
  }
  timer_.arm(due(next_));
  return false;
}

}  // namespace host
