/*
 * Each command byte updates state_ and is answered from the updated state, so the reply shows the
 * result and not the request.
 */
#include "board/filter_board.hpp"

#include <algorithm>

namespace board {

namespace {

const char* filter_name(Filter filter) {
  switch (filter) {
    case Filter::thru:
      return "THRU";
    case Filter::ssb:
      return "SSB 2kHz";
    case Filter::cw:
      return "CW 500Hz";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

}  // namespace

std::optional<std::string> FilterBoard::receive(std::uint8_t byte) {
  // Lower case acts too: the operator should not have to mind Caps Lock. ASCII only.
  const std::uint8_t command = (byte >= 'a' && byte <= 'z') ? byte - ('a' - 'A') : byte;
  switch (command) {
    case '+':
      // Clamping keeps the value within 0 to 45: at 45 another "+" leaves 45, still answered.
      state_.attenuation_db =
          std::min(state_.attenuation_db + attenuation_step_db, max_attenuation_db);
      break;
    case '-':
      state_.attenuation_db =
          std::max(state_.attenuation_db - attenuation_step_db, min_attenuation_db);
      break;
    case 'W':
      state_.filter = Filter::thru;
      break;
    case 'S':
      state_.filter = Filter::ssb;
      break;
    case 'N':
      state_.filter = Filter::cw;
      break;
    case 'T':
      // A toggle, unlike the filter commands: sending it twice restores the earlier setting, so a
      // repeated byte matters.
      state_.noise_filtering = !state_.noise_filtering;
      break;
    default:
      // Leaves before status_line(), with the state untouched.
      return std::nullopt;
  }
  return status_line(state_);
}

std::string FilterBoard::status_line(const BoardState& state) {
  std::string line = "ATT " + std::to_string(state.attenuation_db) + " dB, ";
  line += filter_name(state.filter);
  line += state.noise_filtering ? ", NOISE ON\r\n" : ", NOISE OFF\r\n";
  return line;
}

}  // namespace board
