// The terminal settings: the few program-wide values that decide how the serial line is
// programmed and how received bytes are shown. They start from the values compiled in below at
// every run and change only through the operator's function keys; nothing keeps them.
//
// Readers test the display flags one way only: FORMAT == 1 is CHAR format (anything else is
// DEC/HEX), PRN_CTRL != 0 is "print control characters".
#pragma once

#include <cstdint>

namespace dorva {

extern std::int16_t SERIALPORT;  // serial port in use, 1 or 2
extern std::uint32_t BAUD;       // line rate in bit/s, one of the rate table's entries
extern std::int16_t PARITY;      // 0 none, 1 odd, 2 even
extern std::int16_t STOPBITS;    // 1 or 2
extern std::int16_t WORDLEN;     // data bits, 5 to 8
extern std::int8_t FORMAT;       // 1 CHAR format, any other value DEC/HEX format
extern std::int8_t PRN_CTRL;     // nonzero: control characters reach the screen unchanged

}  // namespace dorva
