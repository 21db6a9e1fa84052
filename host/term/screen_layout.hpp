// How the 80 x 25 console is placed on a terminal of any size, and how a cell looks there.
// Pure functions: the renderer (curses_renderer.cpp) only carries them out.
//
// - 80 x 25 or more: the console 1:1 at the top left; the rows below it, when there are any,
//   carry the host's own notices.
// - Smaller, down to 40 x 10: the status row (console row 1) stays on top; below it as many rows
//   of the work window as fit, scrolled so that the cursor (the newest data) stays in view.
//   Columns scroll the same way when the terminal is narrower than 80. The size needed is said
//   for a few seconds, as a notice.
// - Under 40 x 10: only the size needed.
//
// A notice, broken to the terminal's width, stays in the spare rows under the console where they
// hold it; otherwise it is shown over the bottom rows for a few seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/term/frame_diff.hpp"
#include "pc/console.hpp"

namespace host {

struct Layout {
  enum class Mode { full, partial, too_small };
  Mode mode = Mode::full;
  int term_rows = 25, term_cols = 80;
  int work_first = 2;  // the first console row shown under the status row (partial)
  int work_rows = 24;  // how many work rows are shown
  int col_first = 1;   // the first console column shown
  int cols = 80;       // how many columns are shown
  int spare_rows = 0;  // rows under the console (full), for the host's notices

  // Where console row `row` (1-based) stands on the terminal (0-based), -1 when not shown.
  int term_row_of(int row) const;
  friend bool operator==(const Layout&, const Layout&) = default;
};

inline constexpr int min_term_rows = 10;
inline constexpr int min_term_cols = 40;

// The layout for a terminal of `rows` x `cols` with the cursor at (cursor_col, cursor_row).
// `previous` keeps the scroll position steady: the view moves only as far as the cursor needs.
Layout layout_for(int rows, int cols, int cursor_col, int cursor_row, const Layout& previous);

// Whether the console's text is at the end of a row, as the frame pacer asks: false while the
// cursor stands at the end of the text of its row, text before it and blanks from it to the
// window's right edge (text being added to the row), true once it went back over the text (a
// carriage return) or anywhere else. A row just begun counts as an end: its text may come all
// at once (a row written between two waits), and a frame that waited would find it begun again.
bool at_row_end(const pc::Console& console);

// What a terminal smaller than the console is told.
std::string size_hint(int rows, int cols);

// A notice as it fits `width` columns: broken at blanks, a word longer than a line cut.
std::vector<std::string> fit_notice(const std::string& text, int width);

// Where a notice of `lines` lines goes: from terminal row `first` (0-based; -1: nowhere), and
// whether it stays there (the spare rows) or goes after a few seconds (over the console's rows,
// never over the status row; what does not fit is left off).
struct NoticeRows {
  int first = -1;
  int lines = 0;
  bool stays = false;
  friend bool operator==(const NoticeRows&, const NoticeRows&) = default;
};
NoticeRows notice_rows(const Layout& layout, int lines);

// A CP437 code as a one-column character: its glyph where the locale can show it, otherwise an
// ASCII stand-in (box drawing as + - |, shades as #, the rest as ?).
char32_t glyph_for(std::uint8_t code, bool unicode);
char ascii_stand_in(std::uint8_t code);

// A text-mode attribute on the terminal: colours where it has sixteen (or eight, bright ones in
// bold), and in monochrome bold for bright text and reverse video for the light backgrounds.
enum class ColorScheme { sixteen, eight, mono };
ColorScheme scheme_for(int colors);

// The PC's colour numbers (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light
// grey, 8-15 their bright forms) as terminfo colour numbers (red at 1 and blue at 4).
short terminal_color(int pc_color);
Pen pen_for(std::uint8_t attribute, ColorScheme scheme);

}  // namespace host
