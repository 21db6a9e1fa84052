#include "host/lines/loopback_line.hpp"

namespace host {

void LoopbackLine::transmit(std::uint8_t byte, pc::Instant at) {
  // The UART takes what it is offered no faster than it sends, so this stays short; while a
  // program that never reads RBR lets it fill, the UART holds what it sends (transmit_full).
  in_flight_.push_back({at + settings_.char_time(), byte});
  offer(in_flight_.front().arrives);
}

std::optional<std::uint8_t> LoopbackLine::take_received(pc::Instant now) {
  if (in_flight_.empty() || in_flight_.front().arrives > now) return std::nullopt;
  const std::uint8_t byte = in_flight_.front().byte;
  const bool was_full = transmit_full();
  in_flight_.pop_front();
  offer(next_receive_due());
  if (was_full) transmit_resumed();
  return byte;
}

std::optional<pc::Instant> LoopbackLine::next_receive_due() const {
  if (in_flight_.empty()) return std::nullopt;
  return in_flight_.front().arrives;
}

pc::ModemInputs LoopbackLine::modem_inputs() const {
  // A loopback plug ties RTS to CTS and DTR to DSR and DCD.
  return {outputs_.rts, outputs_.dtr, false, outputs_.dtr};
}

void LoopbackLine::modem_outputs_changed(pc::ModemOutputs outputs) {
  outputs_ = outputs;
  modem_inputs_changed();  // the plug ties them together
}

}  // namespace host
