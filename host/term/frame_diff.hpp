// One frame as a diff: from what the terminal shows (TerminalState) to the next grid of cells,
// in the bytes of the terminal's own terminfo strings. Pure: no terminal, no curses screen, no
// clock; the renderer builds the grid and sends the bytes.
//
// - A block of rows that moved up (the work window scrolling) moves on the terminal too: the
//   scrolling region is set to it and kept, and each new row is drawn as it comes in at the
//   bottom, so a scrolled window costs a line feed and its new text, as the data did.
// - Within a row only the cells that differ are drawn; a short gap of cells already right in
//   the same look is printed over rather than jumped (a jump costs more bytes).
// - Trailing blanks are erased to the end of the row with one erase where the erase leaves them
//   right: in any colour with back-colour erase, in the terminal's default colours without.
// - No colour or attribute is set that the terminal has already.
// - Printing in the last column never scrolls the screen (where the terminal wraps at once, the
//   bottom-right cell is left alone), and no row is continued from the one before by the
//   automatic margin: each row is reached by a move of its own.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "host/term/terminal_caps.hpp"

namespace host {

struct Pen {
  static constexpr std::int16_t default_color = -1;     // the terminal's own colour
  static constexpr std::int16_t any_color = -2;         // a blank's foreground, which shows nowhere
  std::int16_t fg = default_color, bg = default_color;  // terminfo colour numbers
  bool bold = false, reverse = false, blink = false;
  std::uint8_t unused = 0;  // fills the last byte: rows of cells compare as bytes
  friend bool operator==(const Pen&, const Pen&) = default;
};

struct TermCell {
  char32_t ch = U' ';
  Pen pen{Pen::any_color, Pen::default_color};
  friend bool operator==(const TermCell&, const TermCell&) = default;
};
static_assert(std::has_unique_object_representations_v<Pen> &&
                  std::has_unique_object_representations_v<TermCell>,
              "a pen and a cell have no padding: equal ones are equal bytes");

// A cell as it looks: a blank (not in reverse) shows only its background, so its foreground,
// bold and blink are dropped and two blanks of one background compare equal.
inline TermCell make_cell(char32_t ch, Pen pen) {
  if (ch == U' ' && !pen.reverse) {
    pen.fg = Pen::any_color;
    pen.bold = false;
    pen.blink = false;
  }
  return TermCell{ch, pen};
}

class Grid {
 public:
  Grid() = default;
  Grid(int rows, int cols) : rows_(rows), cols_(cols), cells_(index(rows, 0, cols)) {}
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  TermCell& at(int row, int col) { return cells_[index(row, col, cols_)]; }
  const TermCell& at(int row, int col) const { return cells_[index(row, col, cols_)]; }
  const TermCell* row(int r) const { return cells_.data() + index(r, 0, cols_); }
  TermCell* row(int r) { return cells_.data() + index(r, 0, cols_); }
  bool row_equal(int r, const Grid& other, int other_r) const;
  void fill(const TermCell& cell);
  // Writes `text` (UTF-8 is taken byte by byte: callers give ASCII) from `col` on, cut at the
  // edge.
  void put_text(int row, int col, const std::string& text, Pen pen);

 private:
  static std::size_t index(int row, int col, int cols) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(cols) +
           static_cast<std::size_t>(col);
  }
  int rows_ = 0, cols_ = 0;
  std::vector<TermCell> cells_;
};

struct Frame {
  Grid grid;
  int cursor_row = -1, cursor_col = -1;  // -1: the cursor is hidden
  std::string status;                    // for the terminal's status line, where it has one
  bool bell = false;
};

// What the renderer knows of the terminal. A fresh one (or forget()) knows nothing: the next
// frame clears the screen first.
struct TerminalState {
  Grid screen;
  bool known = false;
  Pen pen{};
  int row = -1, col = -1;  // -1: not known
  bool wrap_pending = false;
  int region_top = -1, region_bottom = -1;  // the scrolling region; -1 not known
  int cursor_visible = -1;                  // -1 not known
  std::string status;                       // what the status line shows
  void forget() { *this = TerminalState{}; }
};

// Appends to `out` what takes the terminal from `state` to `next`, and updates `state`.
void diff_frame(const Frame& next, const TerminalCaps& caps, TerminalState& state,
                std::string& out);

// The bytes that leave the scrolling region as the whole screen (for giving the terminal back).
std::string full_screen_region(const TerminalCaps& caps, int rows);

}  // namespace host
