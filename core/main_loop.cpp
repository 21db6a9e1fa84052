// Each pass of the loop first drains the receive ring to the screen, then, if a key is waiting,
// reads it and either runs its binding to completion or sends it to the board. The loop polls and
// never sleeps itself: a bioskey(1) that finds no key lets the machine idle until its next event.
// ESC is not bound: it is sent like any other key, and then ends the loop.
#include "core/main_loop.hpp"

#include "console/display.hpp"
#include "console/screen.hpp"
#include "core/crlf.hpp"
#include "core/key_bindings.hpp"
#include "pc/runtime/bios.hpp"
#include "pc/runtime/conio.hpp"
#include "pc/runtime/dos.hpp"
#include "serial/receive_ring.hpp"
#include "serial/serial_driver.hpp"

namespace dorva {

std::int16_t k = 0;

namespace {

constexpr std::int16_t key_esc = 27;
constexpr int dos_idle_interrupt = 0x28;

}  // namespace

std::int16_t getkey() {
  while (bioskey(1) == 0) geninterrupt(dos_idle_interrupt);
  const unsigned code = static_cast<unsigned>(bioskey(0)) & 0xFFFFu;
  const unsigned character = code & 0xFFu;
  if (character != 0) return static_cast<std::int16_t>(character);
  return static_cast<std::int16_t>(((code >> 8) | 0x80u) & 0xFFu);
}

void signoff() {
  initserialport();
  restore_serialint();
  window(1, 1, 80, 25);
  textcolor(15);
  textbackground(0);
  clrscr();
  cprintf("--... ...-- DORVA.exe terminated.");
  crlf();
}

void main() {
  initserialport();
  clear_serial_queue();
  setwindows();
  cprintf("Terminal/Control program for CW/SSB Filter on DSP56002EVM 1996 tolver>>");
  crlf();

  k = 0;
  while (k != key_esc) {
    printbuffer();
    if (bioskey(1) == 0) continue;
    k = getkey();
    if (const key_action action = bound_action(k)) {
      action();
    } else {
      writeserial(k);
    }
  }
  signoff();
}

}  // namespace dorva
