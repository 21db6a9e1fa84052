// The filter board's firmware as a pure state machine: one received byte in, at most one status
// line out.
//
// The board holds three things: the audio attenuation, in fixed steps between two limits; the
// filter (pass-through, SSB about 2 kHz, CW about 500 Hz); and noise filtering, on or off. It
// powers up at 0 dB, pass-through, noise filtering off. Six command bytes act on it, upper or
// lower case alike ("+", "-", "W", "S", "N", "T"); each is answered with one status line that
// says the whole state, also when the command changed nothing (a step past a limit). Every other
// byte is ignored without an answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace board {

enum class Filter : std::uint8_t { thru, ssb, cw };

struct BoardState {
  int attenuation_db = 0;
  Filter filter = Filter::thru;
  bool noise_filtering = false;
  friend bool operator==(const BoardState&, const BoardState&) = default;
};

class FilterBoard {
 public:
  static constexpr int attenuation_step_db = 3;
  static constexpr int min_attenuation_db = 0;
  static constexpr int max_attenuation_db = 45;

  // Acts on one byte from the line: the status line ("...\r\n") for a command, nothing otherwise.
  std::optional<std::string> receive(std::uint8_t byte);

  const BoardState& state() const { return state_; }

  // "ATT 6 dB, SSB 2kHz, NOISE ON\r\n"
  static std::string status_line(const BoardState& state);

 private:
  BoardState state_{};
};

}  // namespace board
