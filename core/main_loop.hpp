// The system's entry point and its only loop.
#pragma once

#include <cstdint>

namespace dorva {

// The last key code read by the loop; 0 before the first key.
extern std::int16_t k;

// Brings the line and the screen up, then shows what the board sends and acts on the operator's
// keys until ESC, then signs off. Called by the program's start-up and by tests.
void main();

// Waits for a key (raising the DOS idle interrupt meanwhile) and returns its key code, 1 to 255:
// the character code, or the scan code with bit 7 set when there is none.
std::int16_t getkey();

// Sets the port up once more, puts the interrupt vectors back, leaves the screen white on black
// with the sign-off line.
void signoff();

}  // namespace dorva
