#include "board/simulated_board.hpp"

namespace board {

pc::LineSettings SimulatedBoard::board_settings() {
  pc::LineSettings s;
  s.divisor = 6;  // 115200 / 6 = 19200 bit/s
  s.data_bits = 8;
  s.parity = pc::Parity::none;
  s.stop_bits = pc::StopBits::one;
  s.break_on = false;
  return s;
}

bool SimulatedBoard::matches_board(const pc::LineSettings& settings) {
  // A divisor of 0 divides by 65536, never 6; a break holds the line at space.
  return settings == board_settings();
}

SimulatedBoard::SimulatedBoard() = default;

bool SimulatedBoard::idle() const {
  return !wire_.peek(uart_settings_).has_value();
}

void SimulatedBoard::transmit(std::uint8_t byte, pc::Instant at) {
  if (!matches_board(uart_settings_)) return;  // garbage to the board: it acts on nothing
  const auto reply = filter_.receive(byte);
  if (!reply) return;
  wire_.prune(uart_settings_);
  if (wire_.frames() + reply->size() > max_pending_reply_bytes) {
    offer_next();
    return;
  }
  // The reply starts so that its first character is complete one character time after the
  // command's: the receiver has a byte at its stop bit's middle, half a bit before the frame ends.
  const pc::Duration lead =
      LineWaveform::frame_time() - LineWaveform::sample_offset(board_settings(), 9);
  for (const char c : *reply) wire_.send(static_cast<std::uint8_t>(c), at + lead);
  offer_next();
}

void SimulatedBoard::settings_changed(const pc::LineSettings& settings) {
  uart_settings_ = settings;
  offer_next();  // the same waveform decodes otherwise
}

std::optional<std::uint8_t> SimulatedBoard::take_received(pc::Instant now) {
  const auto got = wire_.take(uart_settings_, now);
  offer_next();
  if (got) return got->byte;
  return std::nullopt;
}

void SimulatedBoard::offer_next() {
  offer(next_receive_due());
}

std::optional<pc::Instant> SimulatedBoard::next_receive_due() const {
  if (const auto next = wire_.peek(uart_settings_)) return next->at;
  return std::nullopt;
}

}  // namespace board
