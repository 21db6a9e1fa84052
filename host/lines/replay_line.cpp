#include "host/lines/replay_line.hpp"

#include <algorithm>
#include <cstring>

#include "host/ports/port_wiring.hpp"

namespace host {

ReplayLine::ReplayLine(int com, std::string path, ReplayScript script, double speed,
                       const LineContext& context)
    : BufferedLine(context, 1),  // what the user types goes nowhere: nothing is queued
      com_(com),
      path_(std::move(path)),
      script_(std::move(script)),
      speed_(std::clamp(speed, min_speed, max_speed)),
      clock_(context.clock),
      notices_(context.notices),
      start_(context.clock.now()),
      due_(context.scheduler, this,
           [](void* line, pc::Instant now) { static_cast<ReplayLine*>(line)->arrive(now); }) {
  if (script_.stamped) arm_next();
}

const std::string& ReplayLine::raw_bytes() const {
  static const std::string none;
  return script_.chunks.empty() ? none : script_.chunks.front().bytes;
}

std::string ReplayLine::name() const {
  return port_name(com_) + " (replay:" + path_ + ")";
}

pc::Duration ReplayLine::scaled(pc::Duration d) const {
  return std::chrono::duration_cast<pc::Duration>(std::chrono::duration<double, std::nano>(d) /
                                                  speed_);
}

void ReplayLine::arm_next() {
  if (script_.stamped && next_chunk_ < script_.chunks.size())
    due_.arm(start_ + scaled(script_.chunks[next_chunk_].at));
}

void ReplayLine::arrive(pc::Instant now) {
  if (script_.stamped) {
    while (next_chunk_ < script_.chunks.size() &&
           start_ + scaled(script_.chunks[next_chunk_].at) <= now) {
      held_ += script_.chunks[next_chunk_].bytes;
      ++next_chunk_;
    }
    arm_next();
  } else {
    // A raw log: one byte now, the next a (scaled) character time after this one was due (an
    // event runs at the first boundary after its instant: counted from there, the late
    // starts would add up).
    started_ = true;
    const std::string& bytes = raw_bytes();
    if (next_raw_ < bytes.size()) held_.push_back(bytes[next_raw_++]);
    raw_due_ += scaled(char_time_);
    if (next_raw_ < bytes.size()) due_.arm(raw_due_);
  }
  push();
}

bool ReplayLine::push() {
  bool pushed = false;
  while (pushed_ < held_.size()) {
    // Arrived now, on the machine's clock: no character time to date it back by. With the room
    // full, the rest when the UART has taken some.
    const std::optional<long> n = receive(
        [this](std::span<std::uint8_t> room) {
          const std::size_t k = std::min(room.size(), held_.size() - pushed_);
          std::memcpy(room.data(), held_.data() + pushed_, k);
          pushed_ += k;
          return ReadResult{static_cast<long>(k), k};
        },
        std::nullopt);
    if (!n) break;
    pushed = true;
  }
  if (pushed_ == held_.size()) {
    held_.clear();
    pushed_ = 0;
  }
  return pushed;
}

void ReplayLine::settings_changed(const pc::LineSettings& settings) {
  char_time_ = settings.char_time();
  if (note_settings(settings)) return;  // the power-on report: no programming
  // A raw log begins a character time after the UART's programming, at the rate it ends with:
  // a byte taken in the middle of it would be paced by the divisor's half-written state.
  if (!script_.stamped && !started_) {
    raw_due_ = clock_.now() + char_time_;
    due_.arm(raw_due_);
  }
}

void ReplayLine::transmit(std::uint8_t, pc::Instant) {
  if (told_typing_) return;
  told_typing_ = true;
  notices_.show(name() + ": typing goes nowhere in a replay");
}

std::optional<std::uint8_t> ReplayLine::take_received(pc::Instant now) {
  const std::optional<std::uint8_t> byte = BufferedLine::take_received(now);
  if (!byte) return std::nullopt;
  const bool all_arrived = script_.stamped ? next_chunk_ == script_.chunks.size()
                                           : started_ && next_raw_ == raw_bytes().size();
  if (all_arrived && rx_.size() == 0 && held_.empty() && !ended_) {
    ended_ = true;
    notices_.show(name() + ": the replay ended");
  }
  return byte;
}

}  // namespace host
