// Initial values: port 2, 19200 bit/s, 8 data bits, no parity, 1 stop bit; CHAR format with
// control characters printed.
#include "core/settings.hpp"

namespace dorva {

std::int16_t SERIALPORT = 2;
std::uint32_t BAUD = 19200;
std::int16_t PARITY = 0;
std::int16_t STOPBITS = 1;
std::int16_t WORDLEN = 8;
std::int8_t FORMAT = 1;
std::int8_t PRN_CTRL = 1;

}  // namespace dorva
