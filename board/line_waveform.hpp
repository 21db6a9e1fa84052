// The board's transmit line as a waveform, and a UART receiver reading it.
//
// The board sends 8N1 frames at 19200 bit/s: a start bit (space), 8 data bits least significant
// first, a stop bit (mark); between frames the line idles at mark. A receiver finds a start bit
// at a mark-to-space edge, checks it at the middle of its bit time, then samples each data bit,
// the parity bit if any and the stop bit at the middle of its own bit times, and hands over the
// data bits at the stop bit's sample. A receiver programmed like the board gets every byte back
// unchanged; one at another rate or frame samples the wrong instants and gets what a real UART
// would: other bytes, split or merged frames, or nothing at all. It is deterministic: the same
// frames and settings always decode the same way.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "pc/serial_line.hpp"
#include "pc/time.hpp"

namespace board {

class LineWaveform {
 public:
  struct Received {
    std::uint8_t byte;
    pc::Instant at;  // the stop bit's sample: when the receiver has the byte
  };

  // The sender's settings: 19200 bit/s 8N1.
  static constexpr std::int64_t bits_per_second = 19200;
  static constexpr int bits_per_frame = 10;

  // Offset of the middle of bit `k` of a frame (0: start bit) for a receiver with `rx`, from the
  // start bit's leading edge.
  static pc::Duration sample_offset(const pc::LineSettings& rx, int k);
  // Offset of the boundary before bit `k` of the sender's frame, from its start.
  static pc::Duration bit_boundary(int k);
  static pc::Duration frame_time() { return bit_boundary(bits_per_frame); }

  // Puts a frame on the line at `earliest`, or when the last frame ends if that is later.
  // Returns the instant its start bit begins.
  pc::Instant send(std::uint8_t byte, pc::Instant earliest);

  // The next character a receiver with `rx` decodes, without taking it.
  std::optional<Received> peek(const pc::LineSettings& rx) const;
  // Takes that character if the receiver has it by `now`; frames left wholly behind are dropped.
  std::optional<Received> take(const pc::LineSettings& rx, pc::Instant now);
  // Drops every frame a receiver with `rx` can no longer decode anything from.
  void prune(const pc::LineSettings& rx);

  std::size_t frames() const { return frames_.size(); }

 private:
  struct Frame {
    pc::Instant start;
    std::uint8_t byte;
  };
  // The line level (true: mark) at `t`.
  bool level(pc::Instant t) const;
  // The first mark-to-space edge at or after `from`.
  std::optional<pc::Instant> next_falling_edge(pc::Instant from) const;
  // The character found from `from` on, and where the receiver stands afterwards.
  std::optional<Received> decode(const pc::LineSettings& rx, pc::Instant from) const;

  std::deque<Frame> frames_;  // in order, never overlapping
  pc::Instant scan_{};        // the receiver looks for the next start bit from here
};

}  // namespace board
