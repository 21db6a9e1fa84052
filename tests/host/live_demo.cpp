// A small program for the live machine's terminal tests: a status row, a work window of glyphs
// and colours, and the BIOS code of every key typed, until ESC; then a closing line, as the
// system signs off. 'X' fails instead, with an exception, after the screen was taken.
#include <cstdint>
#include <stdexcept>

#include "host/dorva/live_machine.hpp"
#include "pc/runtime/bios.hpp"
#include "pc/runtime/conio.hpp"

namespace {

void demo() {
  window(1, 1, 80, 1);
  textbackground(7);
  textcolor(0);
  clrscr();
  cprintf("DEMO status row");
  window(1, 2, 80, 25);
  textbackground(1);
  textcolor(15);
  clrscr();
  for (int c : {0x01, 0x7F, 0xC9, 0xCD, 0xBB, 0x00, 0xB1}) putch(c);
  cprintf("\n\r");
  textcolor(14);
  cprintf("yellow");
  textcolor(15);
  cprintf("\n\r");
  for (;;) {
    const int key = bioskey(0);
    if ((key & 0xFF) == 0x1B) break;
    if ((key & 0xFF) == 'X') throw std::runtime_error("demo failed on purpose");
    cprintf("%04x ", static_cast<std::uint16_t>(key));
  }
  window(1, 1, 80, 25);
  textcolor(15);
  textbackground(0);
  clrscr();
  cprintf("demo closed\n\r");
}

}  // namespace

int main(int argc, char** argv) {
  return host::run_live(argc, argv, &demo);
}
