// The status row shows name and version, port, rate, display format label, the help key and the
// call sign. Both templates are 76 characters; with port and rate filled in the row stays under
// 80 columns (78 at most, at 115200 bit/s), so it never wraps.
#include "console/screen.hpp"

#include "core/settings.hpp"
#include "pc/runtime/conio.hpp"

namespace dorva {

void setwindows() {
  window(1, 1, 80, 1);
  textbackground(15);  // only the low three bits count: light grey
  textcolor(0);
  clrscr();
  if (FORMAT == 1) {
    cprintf("DORVA 1.00     [Port: %i]    [Baud: %lu]   [ CHAR  ]  F1-Help         TOLVER",
            SERIALPORT, BAUD);
  } else {
    cprintf("DORVA 1.00     [Port: %i]    [Baud: %lu]   [DEC/HEX]  F1-Help         TOLVER",
            SERIALPORT, BAUD);
  }
  window(1, 2, 80, 25);
  textbackground(1);
  textcolor(15);
  clrscr();
}

}  // namespace dorva
