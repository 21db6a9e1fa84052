// The two text screens: the help menu (F1) and the information lines (Ctrl-F1).
#include "console/commands.hpp"
#include "core/crlf.hpp"
#include "core/settings.hpp"
#include "pc/runtime/conio.hpp"

namespace dorva {

void help() {
  textcolor(14);
  crlf();
  cprintf("       >> Help Menu <<   ");
  crlf();
  cprintf("ESC     - Quit");
  crlf();
  cprintf("F1      - Help Menu");
  crlf();
  cprintf("CtrlF1  - Info");
  crlf();
  cprintf("F2      - Change baudrate");
  crlf();
  cprintf("F3      - Change Port");
  crlf();
  cprintf("F4      - Toggle Print Control Characters");
  crlf();
  cprintf("F5      - Toggle Display Format");
  crlf();
  // The filter board's own keys: the system sends them like any other key.
  cprintf("+       - Increase audio attenuation");
  crlf();
  cprintf("-       - Decrease audio attenuation");
  crlf();
  cprintf("W       - Select thru (no filtering");
  crlf();
  cprintf("S       - Select SSB ~2kHz Filter");
  crlf();
  cprintf("N       - Select CW ~500Hz Filter");
  crlf();
  cprintf("T       - Toggle Noise Filtering");
  crlf();
  if (PRN_CTRL != 0) {
    cprintf("PRINT CONTROL CHARACTERS ON");
  } else {
    cprintf("PRINT CONTROl CHARACTERS OFF");
  }
  crlf();
  cprintf("(NOTE - also a simple ascii/dec/hex terminal)");
  crlf();
  cprintf(">>");
  crlf();
  // Everything written from here on, received data included, stays light grey until the next
  // setwindows.
  textcolor(7);
}

void Info() {
  crlf();
  cprintf("Simple Terminal Emulator");
  crlf();
  cprintf("Version 1.00120596  TOLVER");
  crlf();
  cprintf("[Postal address on request]");
  crlf();
  crlf();
}

}  // namespace dorva
