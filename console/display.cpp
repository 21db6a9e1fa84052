// CHAR format writes each byte with "%c"; with control characters not printed, a byte below 0x20
// compared as a signed value is shown as "." instead, which covers 0x00-0x1F and, negative here,
// 0x80-0xFF. DEC/HEX format writes one 13-character row per byte, decimal then lower-case hex.
// FORMAT and PRN_CTRL are read afresh for every byte, and every byte is its own cprintf call, so
// nothing is held back.
#include "console/display.hpp"

#include "core/crlf.hpp"
#include "core/settings.hpp"
#include "pc/runtime/conio.hpp"
#include "serial/receive_ring.hpp"

namespace dorva {

std::int16_t rxbyte = 0;

void printbuffer() {
  while (buffer_in != buffer_out) {
    rxbyte = com_buffer[buffer_out];
    if (FORMAT == 1) {
      if (PRN_CTRL != 0) {
        cprintf("%c", rxbyte);
      } else if (rxbyte < 0x20) {
        cprintf(".");
      } else {
        cprintf("%c", rxbyte);
      }
    } else {
      const auto value = static_cast<std::uint16_t>(rxbyte & 0xFF);
      cprintf("%3i dec  %2x h", value, value);
      crlf();
    }
    buffer_out = ring_next(buffer_out);
  }
}

}  // namespace dorva
