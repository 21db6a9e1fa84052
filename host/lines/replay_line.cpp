#include "host/lines/replay_line.hpp"

#include <algorithm>

#include "host/ports/port_wiring.hpp"

namespace host {

ReplayLine::ReplayLine(int com, std::string path, ReplayScript script, double speed,
                       const pc::Clock& clock, Notices& notices)
    : com_(com),
      path_(std::move(path)),
      script_(std::move(script)),
      speed_(std::clamp(speed, min_speed, max_speed)),
      clock_(clock),
      notices_(notices),
      start_(clock.now()) {
  // Empty chunks carry nothing to take: a chunk in hand always has a next byte.
  std::erase_if(script_.chunks, [](const ReplayScript::Chunk& c) { return c.bytes.empty(); });
  offer(next_due());  // kept for the UART until it is attached
}

std::string ReplayLine::name() const {
  return port_name(com_) + " (replay:" + path_ + ")";
}

pc::Duration ReplayLine::scaled(pc::Duration d) const {
  return std::chrono::duration_cast<pc::Duration>(std::chrono::duration<double, std::nano>(d) /
                                                  speed_);
}

std::optional<pc::Instant> ReplayLine::next_due() const {
  if (chunk_ == script_.chunks.size()) return std::nullopt;
  if (!script_.stamped) return started_ ? std::optional(raw_due_) : std::nullopt;
  // A record's bytes after its first are in hand from its time on: the UART paces them.
  return start_ + scaled(script_.chunks[chunk_].at);
}

void ReplayLine::settings_changed(const pc::LineSettings& settings) {
  char_time_ = settings.char_time();
  // The UART reports its power-on state when the line is attached; that is not programming.
  if (!reported_) {
    reported_ = true;
    return;
  }
  // A raw log begins a character time after the UART's programming, at the rate it ends with
  // (each step of the programming moves it): a byte taken in the middle of it would be paced by
  // the divisor's half-written state.
  if (script_.stamped || (started_ && (chunk_ > 0 || in_chunk_ > 0))) return;
  started_ = true;
  raw_due_ = clock_.now() + char_time_;
  offer(next_due());
}

void ReplayLine::transmit(std::uint8_t, pc::Instant) {
  if (told_typing_) return;
  told_typing_ = true;
  notices_.show(name() + ": typing goes nowhere in a replay");
}

std::optional<std::uint8_t> ReplayLine::take_received(pc::Instant now) {
  const std::optional<pc::Instant> due = next_due();
  if (!due || *due > now) return std::nullopt;
  const std::string& bytes = script_.chunks[chunk_].bytes;
  const auto byte = static_cast<std::uint8_t>(bytes[in_chunk_]);
  if (++in_chunk_ == bytes.size()) {
    ++chunk_;
    in_chunk_ = 0;
  }
  raw_due_ = now + scaled(char_time_);
  offer(next_due());
  if (chunk_ == script_.chunks.size() && !ended_) {
    ended_ = true;
    notices_.show(name() + ": the replay ended");
  }
  return byte;
}

}  // namespace host
