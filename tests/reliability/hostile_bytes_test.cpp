// Bytes from the line never reach the user's terminal: whatever a device sends, the terminal
// receives only the renderer's own output (the allowlist of terminal_output.hpp), that output
// draws on an independent terminal model exactly the console's 80 x 25 glyphs, and the device
// gets no answer: the line carries the keys typed and nothing else.
//
// Each scenario runs the whole system on a virtual PC in a process of its own, in one of the
// three ways received bytes are shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/reliability/hostile_inputs.hpp"
#include "tests/reliability/rendered_system.hpp"
#include "tests/reliability/session_checks.hpp"
#include "tests/support/support.hpp"

namespace dorva::reliability {
namespace {

class EveryDisplay : public ::testing::TestWithParam<Display> {};

// All 256 byte values, one at a time, with a frame before every wait as on the live machine.
TEST_P(EveryDisplay, EachByteValueAlone) {
  dorva::test::in_fresh_process([] {
    SessionRecord record;
    {
      RenderedSystem rs(GetParam(), /*live_frames=*/true);
      ASSERT_TRUE(rs.ok());
      record.check_output(rs, "start-up");
      for (int b = 0; b < 256; ++b) {
        rs.offer(byte_string(static_cast<std::uint8_t>(b)));
        record.check_output(rs, "byte " + std::to_string(b));
        if (b % 16 == 15) record.checkpoint(rs);
      }
      expect_line_carries_only(rs, "ok\r");
    }
    record.expect_clean();
    record.expect_model_matches();
  });
  SKIP_WITHOUT_MODEL();
}

// Under a locale that is not UTF-8 every glyph leaves as its ASCII stand-in: the terminal gets
// ASCII only, and shows the stand-in of every cell.
TEST(HostileBytes, EachByteValueUnderANonUtf8Locale) {
  dorva::test::in_fresh_process([] {
    SessionRecord record;
    {
      RenderedSystem rs(Display::char_printed, /*live_frames=*/true, "C");
      ASSERT_TRUE(rs.ok());
      record.check_output(rs, "start-up");
      for (int b = 0; b < 256; ++b) {
        rs.offer(byte_string(static_cast<std::uint8_t>(b)));
        record.check_output(rs, "byte " + std::to_string(b));
        if (b % 64 == 63) record.checkpoint(rs);
      }
      std::size_t wide = 0;
      for (char c : record.stream()) wide += static_cast<unsigned char>(c) >= 0x80 ? 1 : 0;
      EXPECT_EQ(wide, 0u) << "bytes outside ASCII sent to a terminal in the C locale";
    }
    record.expect_clean();
    record.expect_model_matches(/*ascii=*/true);
  });
  SKIP_WITHOUT_MODEL();
}

INSTANTIATE_TEST_SUITE_P(HostileBytes, EveryDisplay, ::testing::ValuesIn(all_displays),
                         [](const auto& param_info) {
                           return std::string(display_name(param_info.param));
                         });

// --- The hostile table: what terminals have been tricked with ---

struct Hostile {
  const char* name;
  std::string bytes;
};

const std::vector<Hostile>& hostile_table() {
  static const std::vector<Hostile> table{
      {"osc0_icon_and_title", "\x1b]0;owned\x07"},
      {"osc2_title_st", "\x1b]2;title\x1b\\"},
      {"osc50_font_query", "\x1b]50;?\x07"},
      {"osc52_clipboard_write", "\x1b]52;c;ZWNobyBvd25lZA==\x07"},
      {"osc52_clipboard_query", "\x1b]52;c;?\x07"},
      {"osc99_notification", "\x1b]99;i=1;hello\x1b\\"},
      {"csi21t_title_report", "\x1b[21t"},
      {"csi6n_cursor_report", "\x1b[6n"},
      {"da_primary_secondary", "\x1b[c\x1b[>c\x1b[0c"},
      {"decrqss", "\x1bP$qm\x1b\\\x1bP$q\"p\x1b\\"},
      {"esc_g_q", "\x1bGQ"},
      {"dcs_passthrough", "\x1bPtmux;\x1b\x1b]52;c;AAAA\x07\x1b\\"},
      {"so_si",
       "\x0e"
       "abc"
       "\x0f"},
      {"esc_paren_0_line_drawing", "\x1b(0lqqk\x1b(B"},
      {"esc_c_reset",
       "\x1b"
       "c"},
      {"c1_csi_9b",
       "\x9b"
       "6n\x9b"
       "21t"},
      {"c1_osc_9d",
       "\x9d"
       "0;x\x9c\x9d"
       "52;c;?\x07"},
      {"utf8_c2_9b",
       "\xc2\x9b"
       "6n\xc2\x9d"
       "0;x\x07"},
  };
  return table;
}

class HostileTable : public ::testing::TestWithParam<std::tuple<std::size_t, Display>> {};

TEST_P(HostileTable, ShownAsDataNeverPassedOn) {
  const auto [index, display] = GetParam();
  const Hostile& h = hostile_table()[index];
  dorva::test::in_fresh_process([&] {
    SessionRecord record;
    {
      RenderedSystem rs(display, /*live_frames=*/true);
      ASSERT_TRUE(rs.ok());
      record.check_output(rs, "start-up");
      // Whole, between text, and byte by byte (each byte its own frame).
      rs.offer(h.bytes);
      record.check_output(rs, "whole");
      record.checkpoint(rs);
      rs.offer("<" + h.bytes + ">");
      record.check_output(rs, "between text");
      record.checkpoint(rs);
      for (char c : h.bytes) {
        rs.offer(std::string(1, c));
        record.check_output(rs, "byte by byte");
      }
      record.checkpoint(rs);
      expect_line_carries_only(rs, "N+\r");
    }
    record.expect_clean();
    record.expect_model_matches();
  });
  SKIP_WITHOUT_MODEL();
}

INSTANTIATE_TEST_SUITE_P(HostileBytes, HostileTable,
                         ::testing::Combine(::testing::Range<std::size_t>(0,
                                                                          hostile_table().size()),
                                            ::testing::ValuesIn(all_displays)),
                         [](const auto& param_info) {
                           return std::string(hostile_table()[std::get<0>(param_info.param)].name) +
                                  "_" + display_name(std::get<1>(param_info.param));
                         });

}  // namespace
}  // namespace dorva::reliability
