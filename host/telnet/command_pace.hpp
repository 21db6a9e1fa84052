// The pace at which a network line reads what carries no data (telnet commands): no faster than
// the line would carry those bytes, one character time each, after a first `burst` of them that
// is read at once (the opening negotiation, the odd notification). Data needs none of this: the
// UART takes it a byte per character time, and while its buffer is full nothing is read. Without
// a pace, a server that sends only commands would be read as fast as it sends them, a wake of
// the loop for every read. Pure: the line gives it the instants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "pc/time.hpp"

namespace host {

class CommandPace {
 public:
  static constexpr std::int64_t burst = 4096;

  // A new connection: nothing owed.
  void reset() { owed_ = 0; }

  // `bytes` without data were read at `now`.
  void read(std::size_t bytes, pc::Instant now, pc::Duration char_time) {
    owed_ = owed(now, char_time) + static_cast<std::int64_t>(bytes);
    at_ = now;
  }

  // When reading may go on: nothing while it may now. (What is owed is counted in bytes, so a
  // new rate takes effect at once for what is still owed.)
  std::optional<pc::Instant> held_until(pc::Instant now, pc::Duration char_time) const {
    if (owed(now, char_time) <= burst) return std::nullopt;
    return at_ + (owed_ - burst) * char_time;
  }

 private:
  std::int64_t owed(pc::Instant now, pc::Duration char_time) const {
    if (owed_ == 0 || now <= at_) return owed_;
    const std::int64_t carried = (now - at_) / char_time;
    return carried >= owed_ ? 0 : owed_ - carried;
  }

  std::int64_t owed_ = 0;  // bytes the line would still be carrying at `at_`
  pc::Instant at_{};
};

}  // namespace host
