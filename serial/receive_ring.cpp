// The receive handler does four things per interrupt, in this order: end of interrupt to the
// 8259A (before the UART is touched), one read of the receive register of the port in use, one
// store into the ring, one index update. When the ring is full the store and the update give way
// to counting the lost byte.
//
// The handler runs only inside a run-time call of the main loop (an instruction boundary of the
// machine), never between two statements of the loop itself: the indices change only across a
// run-time call, so they need no volatile.
#include "serial/receive_ring.hpp"

#include "core/settings.hpp"
#include "pc/runtime/dos.hpp"
#include "serial/port_addresses.hpp"

namespace dorva {

std::int8_t com_buffer[ring_size] = {};
std::int16_t buffer_in = 0;
std::int16_t buffer_out = 0;
std::uint32_t rx_dropped = 0;

void newserialint() {
  outportb(pic_command, pic_end_of_interrupt);
  const unsigned char byte = inportb(port_base(SERIALPORT) + uart_data);
  const std::int16_t next = ring_next(buffer_in);
  if (next == buffer_out) {
    ++rx_dropped;
    return;
  }
  com_buffer[buffer_in] = static_cast<std::int8_t>(byte);
  buffer_in = next;
}

void clear_serial_queue() {
  buffer_out = 0;
  buffer_in = 0;
}

}  // namespace dorva
