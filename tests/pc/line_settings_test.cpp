// Rate and character time as the UART model derives them from the divisor and the frame.
#include <gtest/gtest.h>

#include <chrono>

#include "pc/serial_line.hpp"

namespace {

using namespace std::chrono_literals;
using pc::LineSettings;
using pc::Parity;
using pc::StopBits;

// The rate is 115200 over the divisor, rounded down: 1047 gives 110.03, so 110.
TEST(LineSettings, RateAndCharacterTimeFromDivisorAndFrame) {
  struct Case {
    const char* name;
    LineSettings settings;
    std::uint32_t bits_per_second;
    pc::Duration char_time;
  };
  // Character time comes from the divisor, not the rounded rate. Divisor 1047 with start, 7 data,
  // parity and stop is 10 bits: 10 * 1047 / 115200 s = 90885416 ns, where 10 / 110 s would give
  // 90909090 ns.
  const Case cases[] = {
      {"9600 8N1: 10 bits", {12, 8, Parity::none, StopBits::one, false}, 9600, 1041666ns},
      {"115200 8E2: 12 bits", {1, 8, Parity::even, StopBits::two, false}, 115200, 104166ns},
      {"45 5N1.5: 7.5 bits",
       {2560, 5, Parity::none, StopBits::one_and_half, false},
       45,
       166666666ns},
      {"110 from divisor 1047", {1047, 7, Parity::mark, StopBits::one, false}, 110, 90885416ns},
      {"divisor 0 divides by 65536", {0, 8, Parity::none, StopBits::one, false}, 1, 5688888888ns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.settings.bits_per_second(), c.bits_per_second);
    EXPECT_EQ(c.settings.char_time(), c.char_time);
  }
}

}  // namespace
