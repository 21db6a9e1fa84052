// What a line that reads its host fd in chunks (a serial device, a socket) holds for the UART:
// one copy of the receive buffer and its pacing, for every such line.
//
// A read goes straight into room() and is told to received(): the clock is set back to when
// the oldest byte waiting came in on the wire (LiveClock::chunk_arrived), as a line that carried
// them back to back would have delivered them, and the UART takes them one per character time.
// A byte is never due before the previous one was taken: after the host held the process up for
// longer than the clock may fall back, what the kernel kept arrives paced from then on, as a line
// that was quiet for a moment, instead of all at once in a burst that would overrun the receive
// ring. The line offers next_due() after each read and each take.
//
// After a read the fd is left unread for a while (`sparse_hold`, or `burst_hold` once reads
// follow one another), a host timer: what the far end sends meanwhile waits in the kernel and
// comes in with the next read, so a burst wakes the program about as often as it gets a frame,
// not once for every write of the sender, while the UART goes on taking what is in hand at the
// line's pace. A burst's hold may end at any wake after `sparse_hold`, and the next frame's wake
// comes first: the read comes with it, and a burst wakes the program once per frame. The hold is
// never longer than the line takes for a quarter of the buffer (the kernel holds the rest). While
// the buffer is full the fd is not read either. The line asks reading() after a read, and is told
// when it may have changed otherwise (the hold's end, room again after a take), to set its fd's
// interest.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "host/loop/host_timer.hpp"
#include "host/loop/live_clock.hpp"
#include "pc/time.hpp"

namespace host {

class PacedReceiver {
 public:
  static constexpr std::size_t capacity = 4096;
  static constexpr std::chrono::milliseconds sparse_hold{16};
  static constexpr std::chrono::milliseconds burst_hold{60};
  static constexpr std::chrono::milliseconds burst_gap{100};

  // `resumed` is called (with `owner`) when reading may go on: the hold after a read is over
  // (`hold_over`: a host timer, in the one wait, where the owner may read its fd at once instead of
  // polling it first; it returns whether bytes came in for the machine then), or a full buffer has
  // room again.
  using Resumed = bool (*)(void* owner, bool hold_over);
  PacedReceiver(LiveClock& clock, TimerQueue& timers, void* owner, Resumed resumed);

  // Where the next read goes: all the free room, capacity - size() bytes (empty while full).
  std::span<std::uint8_t> room();
  // `n` bytes went into room() just now, on a line whose character time is `char_time` (nothing
  // while no rate is known: then they are due at once). Begins the hold after a read.
  void received(std::size_t n, std::optional<pc::Duration> char_time);
  // Once per byte the UART takes: here, where the line's call to it can be inlined.
  std::optional<std::uint8_t> take(pc::Instant now) {
    if (begin_ == end_) return std::nullopt;
    last_taken_ = now;
    const std::uint8_t byte = buffer_[begin_++];
    if (size() == capacity - 1) resumed_(owner_, false);  // room again
    return byte;
  }
  // When the next byte in hand is there to take; nothing while none is.
  std::optional<pc::Instant> next_due() const {
    if (begin_ == end_) return std::nullopt;
    return std::max(arrived_, last_taken_);
  }
  // Whether the line reads its fd now: room left and no hold.
  bool reading() const { return size() < capacity && !hold_.armed(); }
  void clear();

  std::size_t size() const { return end_ - begin_; }
  const HostTimer& hold() const { return hold_; }

 private:
  void hold_after_read(std::optional<pc::Duration> char_time);

  LiveClock& clock_;
  const HostClock& host_clock_;
  std::array<std::uint8_t, capacity> buffer_{};
  std::size_t begin_ = 0, end_ = 0;
  pc::Instant arrived_{};     // when the oldest byte in hand came in
  pc::Instant last_taken_{};  // when the UART last took a byte
  HostTimer::TimePoint last_read_{};
  void* owner_;
  Resumed resumed_;
  HostTimer hold_;
};

}  // namespace host
