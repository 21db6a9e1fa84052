// The operator commands that the key binding table runs instead of sending the key. Each runs to
// completion and writes its reply into the work window at the cursor.
#pragma once

#include <cstdint>

namespace dorva {

// The rate the operator types into changebaud.
extern std::uint32_t input;

void help();          // F1: the help text, yellow; light grey afterwards
void Info();          // Ctrl-F1: the information lines
void changebaud();    // F2: asks for a rate from the rate table, applies it, redraws
void changeport();    // F3: switches between port 1 and port 2, redraws
void ToggleFormat();  // F5: switches between CHAR and DEC/HEX format, redraws

}  // namespace dorva
