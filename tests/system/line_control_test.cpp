// The two views of the line control image: each field reads and writes its own bits of the one
// stored byte and leaves the others as they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "serial/line_control.hpp"

namespace dorva::test {
namespace {

TEST(LineControlImage, FieldsUpdateTheirBitsInPlace) {
  struct Case {
    const char* name;
    std::uint8_t before;
    std::function<void(LineControlBits)> assign;
    std::uint8_t after;
  };
  const std::vector<Case> cases = {
      {"wordlen 0 over all ones", 0xFF, [](LineControlBits b) { b.wordlen = 0; }, 0xFC},
      {"wordlen keeps its low two bits", 0x00, [](LineControlBits b) { b.wordlen = 7; }, 0x03},
      {"stopbits", 0x00, [](LineControlBits b) { b.stopbits = 1; }, 0x04},
      {"parity even (3)", 0x03, [](LineControlBits b) { b.parity = 3; }, 0x1B},
      {"parity 0 over all ones", 0xFF, [](LineControlBits b) { b.parity = 0; }, 0xC7},
      {"brk", 0x03, [](LineControlBits b) { b.brk = 1; }, 0x43},
      {"divlatch cleared", 0x83, [](LineControlBits b) { b.divlatch = 0; }, 0x03},
      {"divlatch set", 0x1B, [](LineControlBits b) { b.divlatch = 1; }, 0x9B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serial_initial_char() = c.before;
    c.assign(serial_initial_bits());
    EXPECT_EQ(initserial, c.after);
  }
}

TEST(LineControlImage, FieldsReadTheirBits) {
  initserial = 0x9E;  // 1 0 011 1 10
  const LineControlBits bits = serial_initial_bits();
  EXPECT_EQ(unsigned{bits.wordlen}, 2u);
  EXPECT_EQ(unsigned{bits.stopbits}, 1u);
  EXPECT_EQ(unsigned{bits.parity}, 3u);
  EXPECT_EQ(unsigned{bits.brk}, 0u);
  EXPECT_EQ(unsigned{bits.divlatch}, 1u);
}

}  // namespace
}  // namespace dorva::test
