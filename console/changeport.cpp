// F3: switches between port 1 and port 2. The port left behind is disarmed first (interrupt
// enable off, mask bit set, its original vector back): the receive handler reads whichever port
// SERIALPORT names, so a port still armed would have its bytes stored as the new port's and its
// interrupt never serviced again.
#include "console/commands.hpp"
#include "console/screen.hpp"
#include "core/crlf.hpp"
#include "core/settings.hpp"
#include "pc/runtime/conio.hpp"
#include "serial/receive_ring.hpp"
#include "serial/serial_driver.hpp"

namespace dorva {

void changeport() {
  disarm_serialport();
  SERIALPORT = SERIALPORT == 1 ? std::int16_t{2} : std::int16_t{1};
  initserialport();
  clear_serial_queue();
  setwindows();
  cprintf("Port: %i    Baud: %lu", SERIALPORT, BAUD);
  cprintf(">>");
  crlf();
}

}  // namespace dorva
