#include "host/lines/replay_line.hpp"

#include <algorithm>

#include "host/ports/port_wiring.hpp"

namespace host {

ReplayLine::ReplayLine(int com, std::string path, ReplayScript script, double speed,
                       const pc::Clock& clock, pc::Scheduler& scheduler, Notices& notices)
    : com_(com),
      path_(std::move(path)),
      script_(std::move(script)),
      speed_(std::clamp(speed, min_speed, max_speed)),
      clock_(clock),
      notices_(notices),
      start_(clock.now()),
      due_(scheduler, this,
           [](void* line, pc::Instant now) { static_cast<ReplayLine*>(line)->arrive(now); }) {
  if (script_.stamped) arm_next();
}

std::string ReplayLine::name() const {
  return port_name(com_) + " (replay:" + path_ + ")";
}

pc::Duration ReplayLine::scaled(pc::Duration d) const {
  return std::chrono::duration_cast<pc::Duration>(std::chrono::duration<double, std::nano>(d) /
                                                  speed_);
}

void ReplayLine::arm_next() {
  if (next_chunk_ < script_.chunks.size())
    due_.arm(start_ + scaled(script_.chunks[next_chunk_].at));
}

void ReplayLine::arrive(pc::Instant now) {
  const bool was_empty = taken_ == held_.size();
  if (!script_.stamped) {
    started_ = true;
    if (!script_.chunks.empty()) held_ = std::move(script_.chunks.front().bytes);
    next_chunk_ = script_.chunks.size();
  }
  while (next_chunk_ < script_.chunks.size() &&
         start_ + scaled(script_.chunks[next_chunk_].at) <= now) {
    held_ += script_.chunks[next_chunk_].bytes;
    ++next_chunk_;
  }
  arm_next();
  if (was_empty && taken_ < held_.size()) offer(now);
}

void ReplayLine::settings_changed(const pc::LineSettings& settings) {
  char_time_ = settings.char_time();
  // The UART reports its power-on state when the line is attached; that is not programming.
  if (!reported_) {
    reported_ = true;
    return;
  }
  // A raw log begins a character time after the UART's programming, at the rate it ends with:
  // a byte taken in the middle of it would be paced by the divisor's half-written state.
  if (!script_.stamped && !started_) due_.arm(clock_.now() + char_time_);
}

void ReplayLine::transmit(std::uint8_t, pc::Instant) {
  if (told_typing_) return;
  told_typing_ = true;
  notices_.show(name() + ": typing goes nowhere in a replay");
}

std::optional<std::uint8_t> ReplayLine::take_received(pc::Instant now) {
  if (taken_ == held_.size()) return std::nullopt;
  const auto byte = static_cast<std::uint8_t>(held_[taken_++]);
  if (taken_ < held_.size()) {
    // The rest is in hand: a stamped log's at once (the UART paces it), a raw log's at its pace.
    offer(script_.stamped ? now : now + scaled(char_time_));
  } else {
    held_.clear();
    taken_ = 0;
    offer_none();
    if (next_chunk_ == script_.chunks.size() && !ended_) {
      ended_ = true;
      notices_.show(name() + ": the replay ended");
    }
  }
  if (taken_ > 65536 && taken_ * 2 > held_.size()) {
    held_.erase(0, taken_);
    taken_ = 0;
  }
  return byte;
}

}  // namespace host
