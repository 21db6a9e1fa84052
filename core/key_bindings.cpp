// Key codes are 8 bits: the character code, or for keys without one (function, cursor and
// editing keys) the BIOS scan code with bit 7 set. A typed character whose code equals a bound
// code (0xBB, 0xDE) runs that binding. F9, Home, PgUp, End, PgDn, Ins, Del, ESC and every
// shifted, Ctrl or Alt function key but Ctrl-F1 are not in the table and so are sent.
#include "core/key_bindings.hpp"

#include <algorithm>
#include <iterator>

#include "console/commands.hpp"
#include "core/crlf.hpp"
#include "core/settings.hpp"
#include "pc/runtime/conio.hpp"

namespace dorva {

namespace {

// F4 has no command of its own: the dispatch flips the print-control flag and says so. The
// status row does not show the flag and is not redrawn.
void toggle_print_control() {
  if (PRN_CTRL == 0) {
    PRN_CTRL = 1;
    cprintf("CONTROL PRINT ON");
  } else {
    PRN_CTRL = 0;
    cprintf("CONTROL PRINT OFF");
  }
  crlf();
}

constexpr KeyBinding key_binding_table[] = {
    {0xBB, help},                  // F1
    {0xBC, changebaud},            // F2
    {0xBD, changeport},            // F3
    {0xBE, toggle_print_control},  // F4
    {0xBF, ToggleFormat},          // F5
    {0xC0, nop},                   // F6
    {0xC1, nop},                   // F7
    {0xC2, nop},                   // F8
    {0xC4, nop},                   // F10
    {0xC8, nop},                   // Up
    {0xCB, nop},                   // Left
    {0xCD, nop},                   // Right
    {0xD0, nop},                   // Down
    {0xDE, Info},                  // Ctrl-F1
};

}  // namespace

void nop() {}

key_action bound_action(std::int16_t code) {
  const auto found = std::find_if(std::begin(key_binding_table), std::end(key_binding_table),
                                  [code](const KeyBinding& b) { return b.code == code; });
  return found == std::end(key_binding_table) ? nullptr : found->action;
}

}  // namespace dorva
