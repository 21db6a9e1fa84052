// Placing the 80 x 25 console on terminals of every size, and how cells look there.
#include "host/screen_layout.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using host::Layout;

TEST(ScreenLayout, FullTerminalShowsTheConsoleOneToOne) {
  const Layout l = host::layout_for(25, 80, 1, 1, {});
  EXPECT_EQ(l.mode, Layout::Mode::full);
  EXPECT_EQ(l.term_row_of(1), 0);
  EXPECT_EQ(l.term_row_of(25), 24);
  EXPECT_EQ(l.notice_row, -1);  // no room for notices
  EXPECT_EQ(host::layout_for(30, 100, 1, 1, {}).notice_row, 25);
}

TEST(ScreenLayout, SmallTerminalKeepsStatusRowAndFollowsTheCursor) {
  // 80 x 24: status row, 22 work rows, the hint on the last row.
  Layout l = host::layout_for(24, 80, 1, 2, {});
  ASSERT_EQ(l.mode, Layout::Mode::partial);
  EXPECT_EQ(l.work_rows, 22);
  EXPECT_EQ(l.term_row_of(1), 0);
  // The cursor at the top of the work window is in view.
  EXPECT_EQ(l.term_row_of(2), 1);
  // Output reaches the bottom row: the view follows it, the status row stays.
  l = host::layout_for(24, 80, 1, 25, l);
  EXPECT_EQ(l.term_row_of(25), 22);
  EXPECT_EQ(l.term_row_of(1), 0);
  EXPECT_EQ(l.term_row_of(3), -1);
  // Moving up a few rows within the view does not scroll it.
  const Layout steady = host::layout_for(24, 80, 1, 20, l);
  EXPECT_EQ(steady.work_first, l.work_first);
  // Narrow terminal: columns scroll to hold the cursor.
  const Layout narrow = host::layout_for(20, 50, 70, 5, {});
  EXPECT_EQ(narrow.cols, 50);
  EXPECT_LE(narrow.col_first, 70);
  EXPECT_GE(narrow.col_first + narrow.cols - 1, 70);
}

TEST(ScreenLayout, FarTooSmallShowsOnlyANotice) {
  for (auto [rows, cols] : {std::pair{9, 80}, std::pair{25, 39}, std::pair{1, 1}}) {
    const Layout l = host::layout_for(rows, cols, 1, 1, {});
    EXPECT_EQ(l.mode, Layout::Mode::too_small) << rows << " x " << cols;
    EXPECT_EQ(l.term_row_of(1), -1);
  }
  EXPECT_EQ(host::size_hint(8, 30), "dorva needs 80 x 25; this terminal is 30 x 8");
}

TEST(ScreenLayout, GlyphsAndTheirAsciiStandIns) {
  EXPECT_EQ(host::glyph_for(0x00, true), U' ');
  EXPECT_EQ(host::glyph_for(0x01, true), U'\u263A');
  EXPECT_EQ(host::glyph_for(0x7F, true), U'\u2302');
  EXPECT_EQ(host::glyph_for(0xC9, true), U'\u2554');
  EXPECT_EQ(host::glyph_for('A', false), U'A');
  EXPECT_EQ(host::ascii_stand_in(0xC9), '+');  // ╔
  EXPECT_EQ(host::ascii_stand_in(0xCD), '-');  // ═
  EXPECT_EQ(host::ascii_stand_in(0xBA), '|');  // ║
  EXPECT_EQ(host::ascii_stand_in(0xB1), '#');  // ▒
  EXPECT_EQ(host::ascii_stand_in(0x01), '?');
}

TEST(ScreenLayout, TextModeColoursOnEachKindOfTerminal) {
  using host::ColorScheme;
  EXPECT_EQ(host::scheme_for({256, 65536}), ColorScheme::sixteen);
  EXPECT_EQ(host::scheme_for({8, 64}), ColorScheme::eight);
  EXPECT_EQ(host::scheme_for({0, 0}), ColorScheme::mono);
  // The PC's blue (1) is curses' 4, brown (6) curses' 3 (yellow), bright white 15.
  EXPECT_EQ(host::curses_color(1), 4);
  EXPECT_EQ(host::curses_color(6), 3);
  EXPECT_EQ(host::curses_color(15), 15);
  EXPECT_EQ(host::curses_color(14), 11);

  // White on blue (the work window), black on light grey (the status row).
  const std::uint8_t work = 0x1F, status = 0x70;
  // 16 colours: a pair per combination, no bold needed.
  const host::CellLook sixteen = host::look_for(work, ColorScheme::sixteen);
  EXPECT_FALSE(sixteen.bold);
  EXPECT_NE(sixteen.pair, host::look_for(0x17, ColorScheme::sixteen).pair);
  // 8 colours: bright foreground as bold on the same pair.
  const host::CellLook eight = host::look_for(work, ColorScheme::eight);
  EXPECT_TRUE(eight.bold);
  EXPECT_EQ(eight.pair, host::look_for(0x17, ColorScheme::eight).pair);
  // Pair numbers stay within what the scheme sets up, and distinct pairs per combination.
  for (auto scheme : {ColorScheme::sixteen, ColorScheme::eight}) {
    std::set<short> seen;
    const int foregrounds = scheme == ColorScheme::sixteen ? 16 : 8;
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < foregrounds; ++fg) {
        const short pair = host::pair_for(fg, bg, scheme);
        EXPECT_LT(pair, host::pair_count(scheme));
        EXPECT_TRUE(seen.insert(pair).second) << fg << " on " << bg;
      }
  }
  // Light grey on black uses the terminal's default pair.
  EXPECT_EQ(host::pair_for(7, 0, ColorScheme::eight), 0);
  // Monochrome: the light status row in reverse video, the work window not.
  EXPECT_TRUE(host::look_for(status, ColorScheme::mono).reverse);
  EXPECT_FALSE(host::look_for(work, ColorScheme::mono).reverse);
  EXPECT_TRUE(host::look_for(0x8F, ColorScheme::sixteen).blink);
}

}  // namespace
