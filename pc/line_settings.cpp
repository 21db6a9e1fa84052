#include <cstdint>

#include "pc/serial_line.hpp"

namespace pc {

Duration LineSettings::char_time() const {
  // Bit times counted in halves so that 1.5 stop bits stay exact.
  std::int64_t half_bits = 2 * (1 + data_bits) + (parity == Parity::none ? 0 : 2);
  switch (stop_bits) {
    case StopBits::one:
      half_bits += 2;
      break;
    case StopBits::one_and_half:
      half_bits += 3;
      break;
    case StopBits::two:
      half_bits += 4;
      break;
  }
  // One bit lasts divisor / 115200 s.
  const std::int64_t ns =
      half_bits * std::int64_t{effective_divisor()} * 1'000'000'000 / (2 * 115200);
  return Duration{ns};
}

}  // namespace pc
