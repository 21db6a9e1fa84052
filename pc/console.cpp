/*
 * Turns a stream of bytes into cells of a fixed grid and keeps the counters by which a reader
 * finds what changed. write() stores runs of glyphs itself and hands control bytes and lone glyphs
 * to put(); both reach line_feed(), which moves the cursor down or scrolls the window. Cell access
 * takes screen rows and goes through row_map_, while col_ and row_ count from the window's corner.
 * Row counters belong to screen rows, not stored rows, so turning the map does not move them.
 */
#include "pc/console.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <type_traits>

#include "pc/keys.hpp"
#include "pc/utf8.hpp"

namespace pc {

namespace {

constexpr std::uint8_t bell = 0x07;
constexpr std::uint8_t backspace = 0x08;
constexpr std::uint8_t line_feed_byte = 0x0A;
constexpr std::uint8_t carriage_return = 0x0D;

}  // namespace

// Cells are moved with memmove below.
static_assert(std::is_trivially_copyable_v<Cell> && sizeof(Cell) == 2);

Console::Console() {
  for (std::size_t r = 0; r < row_map_.size(); ++r) row_map_[r] = static_cast<std::uint8_t>(r);
}

// Moves version_ but no row counter, since no cell changes. A rejected rectangle leaves the cursor
// and version_ alone too.
void Console::window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > columns || bottom > rows || left > right || top > bottom) {
    return;
  }
  window_ = Rect{left, top, right, bottom};
  col_ = 1;
  row_ = 1;
  ++version_;
}

// Blink comes with the foreground: with attr_ 0x17, textcolor(0x8E) keeps 0x10 and gives 0x9E,
// while a later textcolor(14) clears blink again and gives 0x1E.
void Console::textcolor(int color) {
  const auto keep = static_cast<unsigned>(attr_) & 0x70u;  // the background
  attr_ = static_cast<std::uint8_t>(keep | (static_cast<unsigned>(color) & 0x8Fu));
}

void Console::textbackground(int color) {
  const auto keep = static_cast<unsigned>(attr_) & 0x8Fu;  // foreground and blink
  attr_ = static_cast<std::uint8_t>(keep | ((static_cast<unsigned>(color) & 0x07u) << 4));
}

// Blanks take the current attribute, so the background set last fills the window. Every row's
// counter moves, even if it was blank already.
void Console::clrscr() {
  const Cell blank{' ', attr_};
  const auto width = static_cast<std::size_t>(window_.width());
  for (int r = window_.top; r <= window_.bottom; ++r) {
    Cell* line = row_cells(r) + (window_.left - 1);
    for (std::size_t i = 0; i < width; ++i) line[i] = blank;
    touch_row(r);
  }
  col_ = 1;
  row_ = 1;
  ++version_;
}

void Console::put(std::uint8_t byte) {
  ++version_;
  switch (byte) {
    case bell:
      ++bells_;
      return;
    case backspace:
      // Moves the cursor without erasing, and stops at the window's left edge instead of going up
      // a row.
      if (col_ > 1) --col_;
      return;
    case line_feed_byte:
      // The column is kept; only a carriage return or a wrap sets it back to 1.
      line_feed();
      return;
    case carriage_return:
      col_ = 1;
      return;
    default:
      break;
  }
  const int screen_row = window_.top + row_ - 1;
  // Both left and col_ are 1-based, hence the 2: left 10 and col_ 1 give index 9, screen column
  // 10.
  row_cells(screen_row)[window_.left + col_ - 2] = Cell{byte, attr_};
  touch_row(screen_row);
  if (col_ < window_.width()) {
    ++col_;
  } else {
    col_ = 1;
    line_feed();
  }
}

namespace {
bool is_control(std::uint8_t byte) {
  return byte == bell || byte == backspace || byte == line_feed_byte || byte == carriage_return;
}
}  // namespace

void Console::write(std::span<const std::uint8_t> bytes) {
  // A run of glyphs that stays on the cursor's row is stored in one go, with the counters moved
  // as far as put() would move them byte by byte; everything else goes through put().
  const std::uint8_t* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    if (data[i] < 0x0E && is_control(data[i])) {
      put(data[i++]);
      continue;
    }
    // Counts the cursor's own cell, so it is at least 1: in an 80-wide window at col_ 78 it is 3.
    const auto room = static_cast<std::size_t>(window_.width() - col_ + 1);
    const std::size_t limit = std::min(room, size - i);
    const int screen_row = window_.top + row_ - 1;
    Cell* const cells = row_cells(screen_row) + (window_.left + col_ - 2);
    const std::uint8_t attr = attr_;
    // Glyphs are stored as the run is found; a control byte ends it (the output rules' control
    // bytes are all below 0x0E, so most bytes need one test).
    std::size_t run = 0;
    while (run < limit) {
      const std::uint8_t b = data[i + run];
      if (b < 0x0E && is_control(b)) break;
      cells[run++] = Cell{b, attr};
    }
    if (run < 2) {
      put(data[i++]);  // stores the one glyph again, with the counters
      continue;
    }
    row_versions_[static_cast<std::size_t>(screen_row - 1)] += run;
    version_ += run;
    i += run;
    // The run filled the last column, so the cursor wraps as in put(). version_ needs no extra
    // step for the scroll, because scrolling does not move it there either.
    if (run == room) {
      col_ = 1;
      line_feed();
    } else {
      col_ += static_cast<int>(run);
    }
  }
}

void Console::ring_bell() {
  ++bells_;
  ++version_;
}

void Console::line_feed() {
  if (row_ < window_.height()) {
    ++row_;
  } else {
    scroll_window_up();
  }
}

void Console::scroll_window_up() {
  const Rect& w = window_;
  // Every row of the window changes: the ones that move and the one that comes in blank.
  if (unsettled_scrolls_ != 0 && (unsettled_top_ != w.top || unsettled_bottom_ != w.bottom)) {
    // The pending count stands for one range of rows. Without settling first, the old window's
    // scrolls would be credited to the new window's rows.
    settle_scroll_versions();
  }
  unsettled_top_ = w.top;
  unsettled_bottom_ = w.bottom;
  ++unsettled_scrolls_;
  ++scrolls_;
  scroll_region_ = w;
  const Cell blank{' ', attr_};
  // The row is always filled with one value, so its first cell tells whether the colours still
  // match.
  if (blank_row_[0] != blank) blank_row_.fill(blank);
  if (w.left == 1 && w.right == columns) {
    // Whole rows: the top one's storage comes back as the new bottom row.
    std::uint8_t* top = row_map_.data() + (w.top - 1);
    // For rows 2 to 24, moved is 22: map entries 2 to 23 take those of 3 to 24, and entry 24 gets
    // the one saved here, which the memmove overwrites.
    const std::uint8_t leaving = *top;
    const auto moved = static_cast<std::size_t>(w.bottom - w.top);
    std::memmove(top, top + 1, moved);
    top[moved] = leaving;
    std::memcpy(static_cast<void*>(row_cells(w.bottom)), blank_row_.data(), sizeof blank_row_);
    return;
  }
  const int first_col = w.left - 1;
  const std::size_t bytes = static_cast<std::size_t>(w.width()) * sizeof(Cell);
  // Goes from the top down, so each row is copied up before it is overwritten itself.
  for (int r = w.top; r < w.bottom; ++r) {
    std::memmove(row_cells(r) + first_col, row_cells(r + 1) + first_col, bytes);
  }
  std::memcpy(static_cast<void*>(row_cells(w.bottom) + first_col), blank_row_.data(), bytes);
}

// Changes no value that row_version() returns: the count moves from the pending part into the
// entries, then is zeroed so it is not added twice.
void Console::settle_scroll_versions() {
  for (int r = unsettled_top_; r <= unsettled_bottom_; ++r) {
    row_versions_[static_cast<std::size_t>(r - 1)] += unsettled_scrolls_;
  }
  unsettled_scrolls_ = 0;
}

void Console::touch_row(int screen_row) {
  ++row_versions_[static_cast<std::size_t>(screen_row - 1)];
}

const Cell& Console::cell(int col, int row) const {
  assert(col >= 1 && col <= columns && row >= 1 && row <= rows);
  return row_cells(row)[col - 1];
}

int Console::cursor_col() const {
  return window_.left + col_ - 1;
}
int Console::cursor_row() const {
  return window_.top + row_ - 1;
}

std::uint64_t Console::row_version(int row) const {
  assert(row >= 1 && row <= rows);
  // The starting range, 1 to 0, holds no row. Afterwards an entry of 5 with three pending scrolls
  // reads as 8, before and after settling.
  const bool unsettled = row >= unsettled_top_ && row <= unsettled_bottom_;
  return row_versions_[static_cast<std::size_t>(row - 1)] + (unsettled ? unsettled_scrolls_ : 0);
}

std::string Console::row_utf8(int row) const {
  std::string out;
  // A lower bound: glyphs outside ASCII take more than one byte each, and the string grows for
  // them.
  out.reserve(columns);
  for (int c = 1; c <= columns; ++c) append_utf8(out, cp437_to_unicode(cell(c, row).ch));
  return out;
}

std::string Console::dump() const {
  std::string out;
  for (int r = 1; r <= rows; ++r) {
    if (r < 10) out += '0';
    out += std::to_string(r);
    out += " |";
    out += row_utf8(r);
    out += "|\n";
  }
  out += "cursor " + std::to_string(cursor_col()) + "," + std::to_string(cursor_row()) +
         " window " + std::to_string(window_.left) + "," + std::to_string(window_.top) + "-" +
         std::to_string(window_.right) + "," + std::to_string(window_.bottom) + "\n";
  return out;
}

}  // namespace pc
