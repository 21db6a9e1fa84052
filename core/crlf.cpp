/*
 * Writes the line end through cprintf, at the active window's cursor.
 */
#include "core/crlf.hpp"

#include "pc/runtime/conio.hpp"

namespace dorva {

void crlf() {
  cprintf("\n\r");
}

}  // namespace dorva
