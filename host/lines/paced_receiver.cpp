#include "host/lines/paced_receiver.hpp"

#include <algorithm>
#include <cstring>

namespace host {

PacedReceiver::PacedReceiver(LiveClock& clock, TimerQueue& timers, void* owner, Resumed resumed)
    : clock_(clock),
      host_clock_(timers.clock()),
      owner_(owner),
      resumed_(resumed),
      hold_(timers, this, [](void* r) {
        auto& self = *static_cast<PacedReceiver*>(r);
        return self.resumed_(self.owner_, true);
      }) {}

std::span<std::uint8_t> PacedReceiver::room() {
  // All the room there is, in one piece: the bytes in hand move down first (a few KiB at most,
  // once a read), so a read never brings more than fits.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  return {buffer_.data() + end_, buffer_.size() - end_};
}

void PacedReceiver::received(std::size_t n, std::optional<pc::Duration> char_time) {
  if (n > 0) {
    // The last byte read has just come in. On a line that carried them back to back, the oldest
    // byte still waiting came in one character time for each byte after it earlier.
    const auto waiting = static_cast<std::int64_t>(size() + n);
    const pc::Instant from = char_time ? clock_.chunk_arrived(waiting, *char_time) : clock_.now();
    if (begin_ == end_) arrived_ = from;
    end_ += n;
  }
  hold_after_read(char_time);
}

void PacedReceiver::hold_after_read(std::optional<pc::Duration> char_time) {
  const HostTimer::TimePoint now = host_clock_.now();
  HostClock::Duration hold = now - last_read_ < burst_gap ? burst_hold : sparse_hold;
  if (char_time)
    hold = std::min(hold, std::chrono::duration_cast<HostClock::Duration>(
                              *char_time * static_cast<std::int64_t>(capacity / 4)));
  last_read_ = now;
  hold_.arm(std::min(now + hold, last_read_ + sparse_hold), now + hold);
}

void PacedReceiver::clear() {
  begin_ = end_ = 0;
  hold_.cancel();
}

}  // namespace host
