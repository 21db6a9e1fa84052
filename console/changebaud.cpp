// F2: the rate entry. The console's formatted read takes the number (blanks and Enters before it
// skipped, a sign allowed, the first other key ends it and is consumed); a rate outside the
// table is answered with a message, the bell and a one-second pause, and the line is set up again
// at the rate in force. The ring is left as it is: what arrived meanwhile shows on the next pass.
#include <algorithm>
#include <array>

#include "console/commands.hpp"
#include "console/screen.hpp"
#include "core/crlf.hpp"
#include "core/settings.hpp"
#include "pc/runtime/conio.hpp"
#include "pc/runtime/dos.hpp"
#include "serial/serial_driver.hpp"

namespace dorva {

std::uint32_t input = 0;

namespace {

constexpr std::array<std::uint32_t, 15> rate_table = {
    45, 50, 100, 110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace

void changebaud() {
  input = 9600;
  cprintf("Enter baudrate:");
  cscanf("%lu", &input);
  if (std::find(rate_table.begin(), rate_table.end(), input) != rate_table.end()) {
    BAUD = input;
  } else {
    cprintf("ERROR: Current baudrate retained");
    cprintf("\a");
    delay(1000);
  }
  initserialport();
  setwindows();
  cprintf("Baudrate selected %lu>>", BAUD);
  crlf();
}

}  // namespace dorva
