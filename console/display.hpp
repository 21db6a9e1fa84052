// The received-data display: the consumer side of the receive ring.
#pragma once

#include <cstdint>

namespace dorva {

// The byte being shown, sign-extended from its ring slot: 0x80 to 0xFF are -128 to -1 here.
extern std::int16_t rxbyte;

// Writes every byte waiting in the ring to the work window, in the display format then in force,
// and returns once the ring is empty, bytes that arrived during the drain included.
void printbuffer();

}  // namespace dorva
