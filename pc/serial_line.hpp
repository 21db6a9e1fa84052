// What stands on the far side of a UART: the line seam.
//
// A UART model knows nothing of what it is wired to. It reports how it is programmed (rate, frame,
// break, modem outputs), hands each byte it shifts out to the line, and asks the line for the next
// received byte whenever its receiver is free and a character time has passed since the previous
// one. A line therefore holds bytes until the UART takes them, as a real line paces them, and
// nothing is lost between the line and the UART. A line that cannot hold bytes pushes them into
// the UART instead (Uart8250::push_received) and gets an overrun when the UART is still full.
//
// One interface serves the host's termios device, loopback, the simulated board and test peers.
#pragma once

#include <cstdint>
#include <optional>

#include "pc/time.hpp"

namespace pc {

enum class Parity : std::uint8_t { none, odd, even, mark, space };

enum class StopBits : std::uint8_t { one, one_and_half, two };

// The frame and rate the UART is programmed with, decoded from LCR and the divisor latch.
struct LineSettings {
  // Divisor latch as programmed; the 8250 divides by 65536 when it holds 0.
  std::uint16_t divisor = 0;
  std::uint8_t data_bits = 5;  // 5 to 8
  Parity parity = Parity::none;
  StopBits stop_bits = StopBits::one;
  bool break_on = false;

  // 1.8432 MHz crystal / 16 / divisor, truncated: 115200 / divisor.
  std::uint32_t bits_per_second() const { return 115200u / effective_divisor(); }
  std::uint32_t effective_divisor() const { return divisor == 0 ? 65536u : divisor; }
  // Start bit + data bits + parity bit + stop bits, at the programmed rate, to the nanosecond.
  Duration char_time() const;

  friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

struct ModemOutputs {
  bool dtr = false;
  bool rts = false;
  bool out1 = false;
  bool out2 = false;
  friend bool operator==(const ModemOutputs&, const ModemOutputs&) = default;
};

struct ModemInputs {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;
  friend bool operator==(const ModemInputs&, const ModemInputs&) = default;
};

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // A byte left the UART's shift register for the line at `at` (with the settings last reported).
  virtual void transmit(std::uint8_t byte, Instant at) = 0;
  // The UART was programmed anew: called on every change of rate, frame or break.
  virtual void settings_changed(const LineSettings& settings) = 0;
  virtual void modem_outputs_changed(ModemOutputs) {}
  virtual ModemInputs modem_inputs() const { return {}; }

  // The receiver is free: the next byte that has arrived on the line by `now`, if any.
  virtual std::optional<std::uint8_t> take_received(Instant now) = 0;
  // The earliest instant a byte will be there to take, when the line knows it in advance (scripted
  // peers, the simulated board). Lines driven from outside (a host device) return nothing and wake
  // the host's idle wait instead.
  virtual std::optional<Instant> next_receive_due() const { return std::nullopt; }
  // A line whose receive schedule is all there is to know (a scripted peer) may keep it in one
  // place and show that place here: the instant next_receive_due() names, Instant::max() while
  // nothing is scheduled, so that take_received(now) has a byte exactly when it is at or before
  // now. The UART then reads it at every instruction boundary instead of calling the line.
  // nullptr (the default): the UART asks the line itself.
  virtual const Instant* receive_schedule() const { return nullptr; }
};

}  // namespace pc
