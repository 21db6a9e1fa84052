// The console's output rules, windows, colours and change counters, driven directly.
#include "pc/console.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

void write(pc::Console& c, std::string_view bytes) {
  for (const char b : bytes) c.put(static_cast<std::uint8_t>(b));
}

// Row text from column `from` for `n` cells, as ASCII (only used where the cells are ASCII).
std::string cells(const pc::Console& c, int row, int from, int n) {
  std::string s;
  for (int col = from; col < from + n; ++col) s += static_cast<char>(c.cell(col, row).ch);
  return s;
}

TEST(Console, PowerOnIsBlankLightGreyOnBlackWithFullWindow) {
  pc::Console c;
  EXPECT_EQ(c.cell(1, 1), (pc::Cell{' ', 0x07}));
  EXPECT_EQ(c.cell(80, 25), (pc::Cell{' ', 0x07}));
  EXPECT_EQ(c.active_window(), (pc::Rect{1, 1, 80, 25}));
  EXPECT_EQ(c.cursor_col(), 1);
  EXPECT_EQ(c.cursor_row(), 1);
}

TEST(Console, LineFeedKeepsTheColumn) {
  pc::Console c;
  c.window(5, 3, 40, 10);
  write(c, "AB\nZ");
  EXPECT_EQ(cells(c, 3, 5, 2), "AB");
  EXPECT_EQ(cells(c, 4, 5, 3), "  Z") << c.dump();
  EXPECT_EQ(c.cursor_col(), 8);
  EXPECT_EQ(c.cursor_row(), 4);
}

TEST(Console, FullRowThenCrlfLeavesTheNextRowEmpty) {
  pc::Console c;
  c.window(1, 2, 80, 25);  // a work window under a status row
  write(c, std::string(80, 'x'));
  EXPECT_EQ(c.cursor_col(), 1) << "a glyph in the rightmost column wraps at once";
  EXPECT_EQ(c.cursor_row(), 3);
  write(c, "\n\r");
  write(c, "next");
  EXPECT_EQ(cells(c, 2, 1, 80), std::string(80, 'x'));
  EXPECT_EQ(cells(c, 3, 1, 80), std::string(80, ' ')) << c.dump();
  EXPECT_EQ(cells(c, 4, 1, 4), "next");
}

TEST(Console, TextbackgroundKeepsOnlyTheLowThreeBits) {
  pc::Console c;
  c.textcolor(15);
  c.textbackground(15);
  c.clrscr();
  EXPECT_EQ(c.cell(1, 1).attr, 0x7F);  // light grey background, white text
  EXPECT_EQ(c.cell(80, 25).attr, 0x7F);
  c.textbackground(1);
  EXPECT_EQ(c.attribute(), 0x1F);
}

TEST(Console, TextcolorKeepsTheBlinkBitAndTheBackground) {
  pc::Console c;
  c.textbackground(1);
  c.textcolor(14 + 128);
  EXPECT_EQ(c.attribute(), 0x9E);
  c.textcolor(7);
  EXPECT_EQ(c.attribute(), 0x17);
}

TEST(Console, ControlBytes) {
  pc::Console c;
  c.window(11, 5, 30, 8);
  write(c, "abc\b\bX");  // backspace moves left without erasing
  EXPECT_EQ(cells(c, 5, 11, 3), "aXc");
  write(c, "\r\b");  // at the left edge backspace does nothing
  EXPECT_EQ(c.cursor_col(), 11);
  write(c, "\a\a");
  EXPECT_EQ(c.bell_count(), 2u);
  EXPECT_EQ(c.cursor_col(), 11) << "the bell leaves the cursor";
  EXPECT_EQ(cells(c, 5, 11, 3), "aXc");
  c.ring_bell();
  EXPECT_EQ(c.bell_count(), 3u);
}

TEST(Console, OtherControlBytesAndHighBytesAreGlyphs) {
  pc::Console c;
  for (const int b : {0x00, 0x01, 0x09, 0x0C, 0x1B, 0x7F, 0xC9, 0xFF})
    c.put(static_cast<std::uint8_t>(b));
  EXPECT_EQ(c.cell(1, 1).ch, 0x00);
  EXPECT_EQ(c.cell(3, 1).ch, 0x09) << "tab is a glyph, not a move";
  EXPECT_EQ(c.cell(8, 1).ch, 0xFF);
  EXPECT_EQ(c.cursor_col(), 9);
  // 0x00 shows as a blank, 0x01 a smiley, 0x09 a ring, 0xC9 a double box corner.
  const std::string row = c.row_utf8(1);
  EXPECT_TRUE(row.starts_with(" \u263A\u25CB")) << row;
  EXPECT_NE(row.find("\u2554"), std::string::npos);
}

TEST(Console, WrapAndScrollStayInsideTheWindow) {
  pc::Console c;
  write(c, std::string(80 * 25, '#'));  // the last glyph scrolls the screen: row 25 is blank
  c.window(21, 11, 25, 13);             // 5 x 3
  c.textbackground(1);
  write(c, "11111222223333344");  // three full rows, then a scroll
  // Rows moved up by one inside the window; the new bottom row is blank in the current colours.
  EXPECT_EQ(cells(c, 11, 21, 5), "22222");
  EXPECT_EQ(cells(c, 12, 21, 5), "33333");
  EXPECT_EQ(cells(c, 13, 21, 5), "44   ") << c.dump();
  EXPECT_EQ(c.cell(23, 13).attr, 0x17);
  EXPECT_EQ(c.cursor_col(), 23);
  EXPECT_EQ(c.cursor_row(), 13);
  // Nothing outside the window moved.
  EXPECT_EQ(cells(c, 10, 1, 80), std::string(80, '#'));
  EXPECT_EQ(cells(c, 11, 1, 20), std::string(20, '#'));
  EXPECT_EQ(cells(c, 11, 26, 55), std::string(55, '#'));
  EXPECT_EQ(cells(c, 14, 1, 80), std::string(80, '#'));
}

TEST(Console, LineFeedOnTheBottomRowScrolls) {
  pc::Console c;
  c.window(1, 20, 80, 21);
  write(c, "top\n\rbottom\n");
  EXPECT_EQ(cells(c, 20, 1, 6), "bottom");
  EXPECT_EQ(cells(c, 21, 1, 7), "       ");
  EXPECT_EQ(c.cursor_col(), 7) << "line feed keeps the column, also when it scrolls";
  EXPECT_EQ(c.cursor_row(), 21);
}

TEST(Console, ScreenFullOfTextScrollsTheTopRowAway) {
  pc::Console c;
  for (int r = 1; r <= 26; ++r) {
    c.put(static_cast<std::uint8_t>('A' + r - 1));
    write(c, "\n\r");
  }
  EXPECT_EQ(c.cell(1, 1).ch, 'C');  // A went with the first scroll, B with the second
  EXPECT_EQ(c.cell(1, 24).ch, 'Z');
  EXPECT_EQ(c.cell(1, 25).ch, ' ');
}

TEST(Console, InvalidWindowsAreIgnored) {
  struct Case {
    pc::Rect r;
  };
  const Case cases[] = {
      {{0, 1, 80, 25}}, {{1, 0, 80, 25}}, {{1, 1, 81, 25}},
      {{1, 1, 80, 26}}, {{10, 5, 9, 6}},  {{10, 6, 20, 5}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message()
                 << k.r.left << "," << k.r.top << "," << k.r.right << "," << k.r.bottom);
    pc::Console c;
    c.window(2, 2, 79, 24);
    write(c, "ab");
    c.window(k.r.left, k.r.top, k.r.right, k.r.bottom);
    EXPECT_EQ(c.active_window(), (pc::Rect{2, 2, 79, 24}));
    EXPECT_EQ(c.cursor_col(), 4) << "an ignored window leaves the cursor too";
  }
}

TEST(Console, WindowOfOneCellWrapsAndScrollsInPlace) {
  pc::Console c;
  c.window(40, 12, 40, 12);
  write(c, "xyz");
  EXPECT_EQ(c.cell(40, 12).ch, ' ') << "z wrapped and scrolled the one-cell window";
  EXPECT_EQ(c.cell(41, 12).ch, ' ');
  EXPECT_EQ(c.cursor_col(), 40);
  c.window(40, 12, 41, 12);
  write(c, "z");
  EXPECT_EQ(c.cell(40, 12).ch, 'z');
}

TEST(Console, ClrscrClearsOnlyTheWindowAndHomesTheCursor) {
  pc::Console c;
  write(c, std::string(160, '.'));
  c.window(3, 1, 5, 2);
  c.textbackground(4);
  write(c, "ab");
  c.clrscr();
  EXPECT_EQ(cells(c, 1, 1, 8), "..   ...");
  EXPECT_EQ(c.cell(3, 2).attr, 0x47);
  EXPECT_EQ(c.cell(6, 2).attr, 0x07);
  EXPECT_EQ(c.cursor_col(), 3);
  EXPECT_EQ(c.cursor_row(), 1);
}

TEST(Console, RowVersionsMoveOnlyForRowsThatChanged) {
  pc::Console c;
  c.window(1, 10, 80, 12);
  const std::uint64_t r9 = c.row_version(9), r10 = c.row_version(10), r11 = c.row_version(11),
                      r13 = c.row_version(13);
  write(c, "hi");
  EXPECT_GT(c.row_version(10), r10);
  EXPECT_EQ(c.row_version(11), r11);
  const std::uint64_t v = c.version();
  const std::uint64_t r10_written = c.row_version(10);
  c.put('\r');  // the cursor moved, no cell changed
  EXPECT_GT(c.version(), v);
  EXPECT_EQ(c.row_version(10), r10_written);
  const std::uint64_t r11_before_scroll = c.row_version(11);
  write(c, "\n\n\n");  // scrolls the window once
  EXPECT_GT(c.row_version(11), r11_before_scroll);
  EXPECT_EQ(c.row_version(9), r9);
  EXPECT_EQ(c.row_version(13), r13);
}

// Each scroll moves the counter of every row of its window by one, whichever window scrolled
// before: scrolls of two overlapping windows add up on the rows they share.
TEST(Console, ScrollsOfDifferentWindowsEachMoveTheirOwnRows) {
  pc::Console c;
  std::uint64_t before[pc::Console::rows + 1];
  for (int row = 1; row <= pc::Console::rows; ++row) before[row] = c.row_version(row);
  c.window(1, 10, 80, 12);
  write(c, "\n\n\n\n");  // to the bottom row, then two scrolls: no cell is written
  c.window(1, 11, 80, 14);
  write(c, "\n\n\n\n");  // one scroll
  c.window(1, 10, 80, 12);
  write(c, "\n\n\n");  // one more
  for (int row = 1; row <= pc::Console::rows; ++row) {
    const int expected = row == 10                ? 3
                         : row <= 12 && row >= 11 ? 4
                         : row <= 14 && row >= 13 ? 1
                                                  : 0;
    EXPECT_EQ(c.row_version(row) - before[row], static_cast<std::uint64_t>(expected))
        << "row " << row;
  }
  EXPECT_EQ(c.scroll_count(), 4u);
}

// write() stores runs of glyphs in one go: it must leave exactly what put() byte by byte
// leaves, counters included, whatever the window and wherever the runs break.
TEST(Console, WriteLeavesWhatPutLeavesByteByByte) {
  const pc::Rect windows[] = {
      {1, 1, 80, 25},    // the whole screen
      {1, 2, 80, 25},    // full width under a status row
      {11, 5, 30, 8},    // narrow: scrolls by moving spans
      {40, 12, 40, 12},  // one cell
      {5, 3, 5, 20},     // one column
  };
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += static_cast<char>('a' + i % 26);
  const std::string inputs[] = {
      "hello",
      "a\r\nb\rc\bd\x07e\n",
      long_text,
      long_text + "\r\n" + long_text.substr(0, 79) + "\r\n",
      std::string("\x00\x01\x1b\xb3\xdb\xff\x08\x08xy\x07", 12),
      "123 dec  7b h\r\n 45 dec  2d h\r\n",
      // Runs of eight and more that end in a control byte a few glyphs after a block of eight.
      "abcdefghijk\x07lm\bn",
      "abcdefgh\ri",
      "abcdefghijklmno\n",
  };
  for (const pc::Rect& w : windows) {
    for (const std::string& input : inputs) {
      pc::Console by_put, by_write;
      for (pc::Console* c : {&by_put, &by_write}) {
        c->window(w.left, w.top, w.right, w.bottom);
        c->textbackground(1);
        c->textcolor(14);
        c->clrscr();
        write(*c, "xx");  // start off the first column
      }
      write(by_put, input);
      by_write.write({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()});
      SCOPED_TRACE(by_write.dump());
      SCOPED_TRACE("window " + std::to_string(w.left) + "," + std::to_string(w.top) + "-" +
                   std::to_string(w.right) + "," + std::to_string(w.bottom));
      for (int row = 1; row <= pc::Console::rows; ++row) {
        EXPECT_EQ(by_write.row_version(row), by_put.row_version(row)) << "row " << row;
        for (int col = 1; col <= pc::Console::columns; ++col)
          ASSERT_EQ(by_write.cell(col, row), by_put.cell(col, row)) << col << "," << row;
      }
      EXPECT_EQ(by_write.cursor_col(), by_put.cursor_col());
      EXPECT_EQ(by_write.cursor_row(), by_put.cursor_row());
      EXPECT_EQ(by_write.version(), by_put.version());
      EXPECT_EQ(by_write.scroll_count(), by_put.scroll_count());
      EXPECT_EQ(by_write.bell_count(), by_put.bell_count());
    }
  }
}

}  // namespace
