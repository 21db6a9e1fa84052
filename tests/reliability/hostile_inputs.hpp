// What the hostile-bytes scenarios share: the three displays, the line check, and the seeded
// generator of device output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "tests/reliability/rendered_system.hpp"

namespace dorva::reliability {

inline constexpr Display all_displays[] = {Display::char_printed, Display::char_dotted,
                                           Display::dec_hex};

inline std::string byte_string(std::uint8_t b) {
  return std::string(1, static_cast<char>(b));
}

// After the device has had its say, typed keys still reach the line as typed, and only they.
inline void expect_line_carries_only(RenderedSystem& rs, std::string_view typed) {
  EXPECT_EQ(rs.pc().line(rs.port()).sent_bytes(), "") << "the system answered the device";
  rs.type(typed);
  EXPECT_EQ(rs.pc().line(rs.port()).sent_bytes(), typed);
}

// Device output in which the bytes terminals treat specially come far more often than chance
// would bring them.
inline std::string random_sequence(std::mt19937_64& rng) {
  static const std::string specials = "\x1b\x07\x08\x0a\x0d\x0e\x0f\x7f\x9b\x9c\x9d\x90\xc2[]P;?";
  std::uniform_int_distribution<int> length(1, 24), pick(0, 3), any(0, 255);
  std::uniform_int_distribution<std::size_t> special(0, specials.size() - 1);
  std::string s;
  for (int n = length(rng); n > 0; --n)
    s += pick(rng) == 0 ? specials[special(rng)] : static_cast<char>(any(rng));
  return s;
}

// Walks the display through the four combinations of the two toggles, with the system's keys.
inline void next_display(RenderedSystem& rs, int step) {
  rs.press(step % 2 == 0 ? pc::Key::f4 : pc::Key::f5);
}

}  // namespace dorva::reliability
