// The key binding table: the key codes that run an action instead of being sent to the board.
#pragma once

#include <cstdint>

namespace dorva {

using key_action = void (*)();

struct KeyBinding {
  std::uint8_t code;
  key_action action;
};

// The action bound to a key code, or null: an unbound key is transmitted.
key_action bound_action(std::int16_t code);

// Does nothing: the action of the keys that are neither commands nor sent.
void nop();

}  // namespace dorva
