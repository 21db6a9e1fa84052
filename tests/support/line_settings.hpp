// A UART programming as the line sees it, for tables of line settings.
#pragma once

#include <cstdint>

#include "pc/serial_line.hpp"

namespace dorva::test {

inline pc::LineSettings line_settings(std::uint16_t divisor, std::uint8_t data_bits = 8,
                                      pc::Parity parity = pc::Parity::none,
                                      pc::StopBits stop = pc::StopBits::one) {
  pc::LineSettings s;
  s.divisor = divisor;
  s.data_bits = data_bits;
  s.parity = parity;
  s.stop_bits = stop;
  return s;
}

}  // namespace dorva::test
