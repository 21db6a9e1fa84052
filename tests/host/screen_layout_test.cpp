// Placing the 80 x 25 console on terminals of every size, and how cells look there.
#include "host/term/screen_layout.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using host::Layout;

TEST(ScreenLayout, FullTerminalShowsTheConsoleOneToOne) {
  const Layout l = host::layout_for(25, 80, 1, 1, {});
  EXPECT_EQ(l.mode, Layout::Mode::full);
  EXPECT_EQ(l.term_row_of(1), 0);
  EXPECT_EQ(l.term_row_of(25), 24);
  EXPECT_EQ(l.spare_rows, 0);  // no room for notices
  EXPECT_EQ(host::layout_for(30, 100, 1, 1, {}).spare_rows, 5);
}

TEST(ScreenLayout, SmallTerminalKeepsStatusRowAndFollowsTheCursor) {
  // 80 x 24: the status row and 23 work rows, 24 of the console's 25 rows.
  Layout l = host::layout_for(24, 80, 1, 2, {});
  ASSERT_EQ(l.mode, Layout::Mode::partial);
  EXPECT_EQ(l.work_rows, 23);
  EXPECT_EQ(l.term_row_of(24), 23);
  EXPECT_EQ(l.term_row_of(25), -1);
  EXPECT_EQ(l.term_row_of(1), 0);
  // The cursor at the top of the work window is in view.
  EXPECT_EQ(l.term_row_of(2), 1);
  // Output reaches the bottom row: the view follows it, the status row stays.
  l = host::layout_for(24, 80, 1, 25, l);
  EXPECT_EQ(l.term_row_of(25), 23);
  EXPECT_EQ(l.term_row_of(1), 0);
  EXPECT_EQ(l.term_row_of(2), -1);
  EXPECT_EQ(l.term_row_of(3), 1);
  // Moving up a few rows within the view does not scroll it.
  const Layout steady = host::layout_for(24, 80, 1, 20, l);
  EXPECT_EQ(steady.work_first, l.work_first);
  // Narrow terminal: columns scroll to hold the cursor.
  const Layout narrow = host::layout_for(20, 50, 70, 5, {});
  EXPECT_EQ(narrow.cols, 50);
  EXPECT_LE(narrow.col_first, 70);
  EXPECT_GE(narrow.col_first + narrow.cols - 1, 70);
}

// A notice fits the width it has: broken at blanks, a word longer than a line (a path) cut into
// lines; and it stays in the spare rows where they hold it, otherwise goes over the bottom rows
// (never the status row) for a while.
TEST(ScreenLayout, NoticesFitTheWidthAndGoWhereThereIsRoom) {
  using Lines = std::vector<std::string>;
  const std::string hint = host::size_hint(10, 40);
  EXPECT_EQ(host::fit_notice(hint, 40),
            (Lines{"dorva needs 80 x 25; this terminal is 40", "x 10"}));
  EXPECT_EQ(host::fit_notice(hint, 39),
            (Lines{"dorva needs 80 x 25; this terminal is", "40 x 10"}));
  EXPECT_EQ(host::fit_notice(hint, 80), Lines{hint});
  EXPECT_EQ(host::fit_notice("COM2 (/dev/serial/by-id/usb-0403_6001): lost", 12),
            (Lines{"COM2", "(/dev/serial", "/by-id/usb-0", "403_6001):", "lost"}));
  EXPECT_EQ(host::fit_notice("  two  blanks ", 40), Lines{"two blanks"});
  EXPECT_EQ(host::fit_notice("", 40), Lines{});
  for (int width : {1, 7, 40, 79}) {
    SCOPED_TRACE(width);
    const std::string text = "COM2 (/dev/ttyS1): cannot open: No such file or directory; not wired";
    std::string joined;
    for (const std::string& line : host::fit_notice(text, width)) {
      EXPECT_LE(static_cast<int>(line.size()), width);
      joined += line;
    }
    std::string letters = text;
    std::erase(letters, ' ');
    std::erase(joined, ' ');
    EXPECT_EQ(joined, letters);  // nothing lost but blanks
  }

  struct Case {
    int rows, cols, lines;
    host::NoticeRows place;
  } const cases[] = {
      {26, 80, 1, {25, 1, true}},   // the spare row
      {27, 80, 2, {25, 2, true}},   // two of them
      {26, 80, 2, {24, 2, false}},  // one too few: over the bottom rows
      {25, 80, 1, {24, 1, false}},  // none: over the bottom row
      {24, 80, 1, {23, 1, false}},  // a partial view: over its bottom row
      {10, 40, 2, {8, 2, false}},  {10, 40, 12, {1, 9, false}},  // never over the status row
      {9, 40, 1, {-1, 0, false}},                                // too small: only the size needed
      {26, 80, 0, {-1, 0, false}},                               // nothing to say
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows) + ", " +
                 std::to_string(c.lines));
    const Layout l = host::layout_for(c.rows, c.cols, 1, 2, {});
    EXPECT_EQ(host::notice_rows(l, c.lines), c.place);
  }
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
  struct Case {
    std::uint8_t code;
    char stand_in;
  };
  const Case cases[] = {
      {0x00, ' '}, {0x01, '?'}, {0x1B, '?'}, {0x20, ' '}, {0x7E, '~'}, {0x7F, '?'},  // 0x7F: ⌂
      {0x80, '?'}, {0x9B, '?'}, {0xB0, '#'}, {0xB1, '#'}, {0xB3, '|'}, {0xBA, '|'}, {0xC4, '-'},
      {0xCD, '-'}, {0xC9, '+'}, {0xDA, '+'}, {0xDB, '#'}, {0xDF, '#'}, {0xE1, '?'}, {0xFF, '?'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.code});
    EXPECT_EQ(host::ascii_stand_in(c.code), c.stand_in);
  }
  // Without a UTF-8 locale every code, control codes and DEL included, leaves as one printable
  // ASCII character: itself for printable ASCII, never a byte the terminal would act on.
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const char32_t glyph = host::glyph_for(static_cast<std::uint8_t>(code), false);
    EXPECT_GE(glyph, U' ');
    EXPECT_LE(glyph, U'~');
    if (code >= 0x20 && code <= 0x7E) {
      EXPECT_EQ(glyph, static_cast<char32_t>(code));
    }
  }
}

TEST(ScreenLayout, TextModeColoursOnEachKindOfTerminal) {
  using host::ColorScheme;
  EXPECT_EQ(host::scheme_for(256), ColorScheme::sixteen);
  EXPECT_EQ(host::scheme_for(8), ColorScheme::eight);
  EXPECT_EQ(host::scheme_for(0), ColorScheme::mono);
  // The PC's blue (1) is terminfo's 4, brown (6) terminfo's 3 (yellow), bright white 15.
  EXPECT_EQ(host::terminal_color(1), 4);
  EXPECT_EQ(host::terminal_color(6), 3);
  EXPECT_EQ(host::terminal_color(15), 15);
  EXPECT_EQ(host::terminal_color(14), 11);

  // White on blue (the work window), black on light grey (the status row).
  const std::uint8_t work = 0x1F, status = 0x70;
  struct Case {
    std::uint8_t attribute;
    ColorScheme scheme;
    host::Pen pen;
  };
  const Case cases[] = {
      {work, ColorScheme::sixteen, {15, 4, false, false, false}},
      {0x17, ColorScheme::sixteen, {7, 4, false, false, false}},
      {status, ColorScheme::sixteen, {0, 7, false, false, false}},
      {0x8F, ColorScheme::sixteen, {15, 0, false, false, true}},
      // 8 colours: a bright foreground is bold on its dark form.
      {work, ColorScheme::eight, {7, 4, true, false, false}},
      {0x17, ColorScheme::eight, {7, 4, false, false, false}},
      // Monochrome: the light status row in reverse video, the work window not.
      {status, ColorScheme::mono, {-1, -1, false, true, false}},
      {work, ColorScheme::mono, {-1, -1, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.attribute} << " scheme " << int(c.scheme));
    EXPECT_EQ(host::pen_for(c.attribute, c.scheme), c.pen);
  }
}

}  // namespace

// Where the text stands in its row, fed as the line brings it: not at an end while text is
// added to the row; at one when the cursor has gone back over the text, or on a row just begun.
TEST(ScreenLayout, TheEndOfARowIsWhereTheCursorWentBackOverTheText) {
  pc::Console console;
  console.window(1, 2, 80, 25);
  console.textbackground(1);
  console.clrscr();
  struct Step {
    const char* bytes;
    bool row_end;
  } const steps[] = {
      {"", true},               // an empty window
      {"L0000001 the", false},  // text being added
      {" quick ", false},       // blanks after text are text being added too
      {"\r", true},             // back at its start, the text to its right
      {"\n", true},             // a row just begun
      {"L2", false},
      {"\r\n", true},
      {"abc\b\b", true},  // gone back over part of the text
  };
  for (const Step& s : steps) {
    for (const char* b = s.bytes; *b != '\0'; ++b) console.put(static_cast<std::uint8_t>(*b));
    SCOPED_TRACE(s.bytes);
    EXPECT_EQ(host::at_row_end(console), s.row_end);
  }
  // In a narrower window only the window's part of the row counts.
  console.window(1, 2, 10, 25);
  console.clrscr();
  console.window(11, 2, 80, 25);
  for (const char* b = "right of the window"; *b != '\0'; ++b)
    console.put(static_cast<std::uint8_t>(*b));
  console.window(1, 2, 10, 25);
  console.put(static_cast<std::uint8_t>('x'));
  EXPECT_FALSE(host::at_row_end(console));
  console.window(30, 2, 80, 25);  // text left of the window is not text before the cursor
  EXPECT_TRUE(host::at_row_end(console));
}
