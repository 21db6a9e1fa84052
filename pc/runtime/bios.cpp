// The BIOS keyboard service on the active machine.
#include "pc/runtime/bios.hpp"

#include <cstdint>
#include <optional>

#include "pc/keyboard.hpp"
#include "pc/machine.hpp"

namespace {

// The key at the head of the queue; an empty queue (the program's polling, mostly) needs no look.
std::optional<std::uint16_t> waiting_key(pc::BiosKeyboard& keyboard) {
  if (keyboard.empty()) return std::nullopt;
  return keyboard.peek();
}

}  // namespace

int bioskey(int cmd) {
  pc::Machine& machine = pc::active_machine();
  machine.boundary();
  switch (cmd) {
    case 0: {
      machine.wait_for_key();
      const std::optional<std::uint16_t> code = machine.keyboard().pop();
      return code ? int{*code} : 0;
    }
    case 1: {
      std::optional<std::uint16_t> code = waiting_key(machine.keyboard());
      if (!code) {
        // A DOS program polls here while it has nothing to do: the machine idles once, and a
        // key that came in meanwhile is reported at once.
        machine.idle_once();
        code = waiting_key(machine.keyboard());
        if (!code) return 0;
      }
      return *code == 0x0000 ? -1 : int{*code};
    }
    default:
      return 0;  // the shift flags (function 2) and the rest: nothing the system asks for
  }
}
