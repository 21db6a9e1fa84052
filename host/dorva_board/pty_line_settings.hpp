// The line settings of a terminal device in the UART's terms, read and set through Linux's
// termios2 (TCGETS2/TCSETS2), so that any rate is seen exactly. On a pseudo-terminal's master
// this reads what the far side set on its terminal side: the rate and frame a real line would
// carry, which the simulated board compares with its own. (Linux's pty driver keeps only the rate
// and the stop bits of what the far side sets: it forces 8 data bits and no parity.)
#pragma once

#include <cstdint>
#include <optional>
#include <system_error>

#include "pc/serial_line.hpp"

namespace host {

// The raw termios facts that decide the frame: the output speed in bit/s and c_cflag.
struct TermiosFrame {
  std::uint32_t speed = 0;
  unsigned cflag = 0;
};

// As a UART would be programmed for it. The divisor is 115200 / speed; a rate no divisor gives
// exactly (230400, 20000, ...) takes the nearest divisor, but never 6, the board's 19200 bit/s:
// near the board's rate is still another rate. Speed 0 (hung up) becomes divisor 0.
pc::LineSettings line_settings_from_termios(const TermiosFrame& frame);

// TCGETS2 on `fd`; nothing when the ioctl fails (errno says why).
std::optional<TermiosFrame> read_termios_frame(int fd);

// Raw (no echo, no canonical mode, no signals, no output processing), CLOCAL | CREAD, no flow
// control, 8N1 at `bits_per_second` (a classic speed constant where there is one, else BOTHER).
std::error_code set_raw_8n1(int fd, std::uint32_t bits_per_second);

// Raw as above, the rate and the frame (c_cflag) left as they are.
std::error_code set_raw_keeping_frame(int fd);

}  // namespace host
