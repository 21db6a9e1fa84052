/*
 * Places the 25 x 80 console on a terminal and picks how its cells look there, without touching
 * the terminal itself. layout_for chooses the mode and scroll position, and the row mapping and
 * notice placement then work from the Layout it returns. Each new partial layout starts from the
 * previous one, so a caller has to hand back the last result for the view to hold still.
 */
#include "host/term/screen_layout.hpp"

#include <algorithm>
#include <array>

#include "pc/console.hpp"
#include "pc/keys.hpp"

namespace host {

namespace {
constexpr int console_rows = pc::Console::rows;
constexpr int console_cols = pc::Console::columns;
}  // namespace

int Layout::term_row_of(int row) const {
  switch (mode) {
    case Mode::full:
      return row >= 1 && row <= console_rows ? row - 1 : -1;
    case Mode::partial:
      if (row == 1) return 0;
      // With work_first 3 and 23 work rows, console rows 3 to 25 land on terminal rows 1 to 23,
      // and row 2 is scrolled out.
      if (row >= work_first && row < work_first + work_rows) return 1 + row - work_first;
      return -1;
    case Mode::too_small:
      return -1;
  }
  return -1;
}

Layout layout_for(int rows, int cols, int cursor_col, int cursor_row, const Layout& previous) {
  Layout l;
  l.term_rows = rows;
  l.term_cols = cols;
  if (rows >= console_rows && cols >= console_cols) {
    l.mode = Layout::Mode::full;
    l.spare_rows = rows - console_rows;
    return l;
  }
  if (rows < min_term_rows || cols < min_term_cols) {
    l.mode = Layout::Mode::too_small;
    l.work_rows = 0;
    l.cols = 0;
    return l;
  }
  l.mode = Layout::Mode::partial;
  // Terminal height alone can exceed the console's here: 50 x 60 is partial because of its
  // columns, and the cap keeps work_rows at 24.
  l.work_rows = std::min(console_rows - 1, rows - 1);  // the status row above
  l.cols = std::min(console_cols, cols);
  const bool steady = previous.mode == Layout::Mode::partial;
  int first = steady ? previous.work_first : 2;
  // A cursor on the status row leaves the scroll alone, since that row is shown anyway. On 24
  // rows, work_rows is 23: a cursor on row 25 is below 2 + 23 - 1 = 24, so first becomes 3.
  if (cursor_row >= 2) {
    if (cursor_row < first) first = cursor_row;
    if (cursor_row > first + l.work_rows - 1) first = cursor_row - l.work_rows + 1;
  }
  // After a resize the previous position may lie too far down: 9 work rows allow up to 17, but 19
  // allow only 7. Without the clamp, rows past the console's end would be shown.
  l.work_first = std::clamp(first, 2, console_rows - l.work_rows + 1);
  int col_first = steady ? previous.col_first : 1;
  if (cursor_col < col_first) col_first = cursor_col;
  if (cursor_col > col_first + l.cols - 1) col_first = cursor_col - l.cols + 1;
  l.col_first = std::clamp(col_first, 1, console_cols - l.cols + 1);
  return l;
}

std::string size_hint(int rows, int cols) {
  return "dorva needs 80 x 25; this terminal is " + std::to_string(cols) + " x " +
         std::to_string(rows);
}

std::vector<std::string> fit_notice(const std::string& text, int width) {
  std::vector<std::string> lines;
  // A width of 0 would keep the cutting loop below from ever ending, as it would remove nothing
  // per pass.
  if (width <= 0) return lines;
  const auto w = static_cast<std::size_t>(width);
  std::string line;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    const std::size_t end = std::min(text.find(' ', at), text.size());
    std::string word = text.substr(at, end - at);
    at = end;
    if (!line.empty() && line.size() + 1 + word.size() > w) lines.push_back(std::move(line));
    if (!line.empty()) line += ' ';
    line += word;
    while (line.size() > w) {  // a word longer than a line (a long path) goes on in the next
      lines.push_back(line.substr(0, w));
      line.erase(0, w);
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

NoticeRows notice_rows(const Layout& layout, int lines) {
  if (lines <= 0 || layout.mode == Layout::Mode::too_small) return {};
  if (layout.mode == Layout::Mode::full && lines <= layout.spare_rows)
    return {console_rows, lines, true};
  // One row fewer than the terminal has, so terminal row 0 stays uncovered. On 27 rows, 2 lines
  // fit the spare rows from row 25, while 3 lines cover rows 24 to 26 and do not stay.
  const int shown = std::min(lines, layout.term_rows - 1);
  return {layout.term_rows - shown, shown, false};
}

char ascii_stand_in(std::uint8_t code) {
  if (code >= 0x20 && code <= 0x7E) return static_cast<char>(code);
  if (code == 0x00) return ' ';
  const char32_t u = pc::cp437_to_unicode(code);
  // The straight lines are tested before the box-drawing range that contains them; otherwise they
  // would come out as '+'.
  if (u == U'\u2500' || u == U'\u2550') return '-';
  if (u == U'\u2502' || u == U'\u2551') return '|';
  if (u >= U'\u2500' && u <= U'\u257F') return '+';
  if (u >= U'\u2580' && u <= U'\u259F') return '#';
  return '?';
}

char32_t glyph_for(std::uint8_t code, bool unicode) {
  if (!unicode) return static_cast<char32_t>(ascii_stand_in(code));
  if (code == 0x00) return U' ';
  return pc::cp437_to_unicode(code);
}

ColorScheme scheme_for(int colors) {
  if (colors >= 16) return ColorScheme::sixteen;
  if (colors >= 8) return ColorScheme::eight;
  return ColorScheme::mono;
}

short terminal_color(int pc_color) {
  // terminfo: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white.
  static constexpr std::array<short, 8> from_pc{0, 4, 2, 6, 1, 5, 3, 7};
  // The low three bits choose the hue and bit 3 adds 8: light blue, 9, gives 4 + 8 = 12.
  const short base = from_pc[static_cast<std::size_t>(pc_color & 7)];
  return static_cast<short>(pc_color & 8 ? base + 8 : base);
}

Pen pen_for(std::uint8_t attribute, ColorScheme scheme) {
  const int foreground = attribute & 0x0F;
  // Only three bits, because the top bit is blink. Attribute 0x1E is foreground 14 on background
  // 1: 11 on 4 with sixteen colours, bold 3 on 4 with eight, and plain bold in mono.
  const int background = (attribute >> 4) & 0x07;
  Pen pen;
  pen.blink = (attribute & 0x80) != 0;
  switch (scheme) {
    case ColorScheme::sixteen:
      pen.fg = terminal_color(foreground);
      pen.bg = terminal_color(background);
      break;
    case ColorScheme::eight:
      pen.fg = terminal_color(foreground & 7);
      pen.bg = terminal_color(background);
      pen.bold = foreground >= 8;
      break;
    case ColorScheme::mono:
      pen.bold = foreground >= 8;
      // Green, cyan, brown and light grey are light backgrounds (the status row among them).
      pen.reverse = background == 2 || background == 3 || background == 6 || background == 7;
      break;
  }
  return pen;
}

bool at_row_end(const pc::Console& console) {
  const auto row = console.row_span(console.cursor_row());
  const pc::Rect& window = console.active_window();
  const auto blank = [&row](int col) { return row[static_cast<std::size_t>(col - 1)].ch == ' '; };
  int before = console.cursor_col() - 1;
  while (before >= window.left && blank(before)) --before;
  // Tested before the scan to the right, so a wholly blank row is an end too. With "abc" at the
  // left edge, a cursor in column 4 gives false and one in column 1 gives true.
  if (before < window.left) return true;  // no text before the cursor
  for (int col = console.cursor_col(); col <= window.right; ++col)
    if (!blank(col)) return true;
  return false;
}

}  // namespace host
