// The simulated filter board as a serial line: what stands behind a UART when DORVA_COMn=sim, and
// the engine of the dorva-board program.
//
// How it works. The board's own UART is fixed at 19200 bit/s, 8 data bits, no parity, 1 stop bit.
// A byte the PC's UART sends while it is programmed the same way reaches the FilterBoard; while
// it is programmed otherwise (another rate, frame or a break), the board cannot make sense of it
// and ignores it. The board's answer goes onto the line as 8N1 frames at 19200 bit/s, one after
// the other, the first starting half a bit after the command byte arrived (so each character is
// complete exactly one character time after the previous one). What the PC's UART makes of that
// waveform is decoded the way a UART receiver does it, with the settings it is programmed with
// when it takes the byte: at 19200 8N1 the bytes come through unchanged, one character time
// apart; at any other rate or frame they arrive garbled, as on a real line (see line_waveform).
// Each character is offered to the UART as it is complete on the line (SerialLine::offer) and
// waits there until the UART takes it, so the UART is never overrun.
#pragma once

#include <cstdint>
#include <optional>

#include "board/filter_board.hpp"
#include "board/line_waveform.hpp"
#include "pc/serial_line.hpp"
#include "pc/time.hpp"

namespace board {

class SimulatedBoard final : public pc::SerialLine {
 public:
  // The settings the board's own UART uses: divisor 6 (19200 bit/s), 8N1, no break.
  static pc::LineSettings board_settings();
  // True when a UART programmed with `settings` talks sensibly with the board.
  static bool matches_board(const pc::LineSettings& settings);

  // Replies not yet on the wire are bounded (the firmware's output buffer); a command that would
  // overflow it is answered with nothing.
  static constexpr std::size_t max_pending_reply_bytes = 4096;

  SimulatedBoard();

  const FilterBoard& filter() const { return filter_; }
  const pc::LineSettings& uart_settings() const { return uart_settings_; }
  // Bytes of replies still on the line, not yet taken by the UART (or passed by as noise).
  bool idle() const;

  // When the next character the UART would decode is complete; nothing while none is coming.
  std::optional<pc::Instant> next_receive_due() const;

  // pc::SerialLine
  void transmit(std::uint8_t byte, pc::Instant at) override;
  void settings_changed(const pc::LineSettings& settings) override;
  std::optional<std::uint8_t> take_received(pc::Instant now) override;

 private:
  void offer_next();

  FilterBoard filter_;
  LineWaveform wire_;  // the board's transmit line, towards the PC
  pc::LineSettings uart_settings_{};
};

}  // namespace board
