// A line whose far end is the near end: each byte the UART sends is offered back to its receiver
// once it has crossed the line, one character time after it left.
#pragma once

#include <cstdint>
#include <deque>

#include "pc/serial_line.hpp"

namespace host {

class LoopbackLine final : public pc::SerialLine {
 public:
  static constexpr std::size_t capacity = 4096;

  // When the oldest byte in flight arrives; nothing while none is.
  std::optional<pc::Instant> next_receive_due() const;

  void transmit(std::uint8_t byte, pc::Instant at) override;
  void settings_changed(const pc::LineSettings& settings) override { settings_ = settings; }
  std::optional<std::uint8_t> take_received(pc::Instant now) override;
  bool transmit_full() const override { return in_flight_.size() >= capacity; }
  pc::ModemInputs modem_inputs() const override;
  void modem_outputs_changed(pc::ModemOutputs outputs) override;

 private:
  struct InFlight {
    pc::Instant arrives;
    std::uint8_t byte;
  };
  std::deque<InFlight> in_flight_;
  pc::LineSettings settings_{};
  pc::ModemOutputs outputs_{};
};

}  // namespace host
