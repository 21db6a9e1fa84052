// The 80 x 25 colour text console: a grid of cells {CP437 code, attribute} with the active
// window, its cursor and the current colours, written by the console output rules.
//
// It knows nothing of any host terminal. A renderer reads the cells and learns what changed from
// the per-row change counters, which move whenever anything in that row changes.
//
// How it works: the cells live in 25 stored rows of 80, and a row map says which stored row
// each screen row shows. The cursor is kept relative to the active window. A glyph is stored and
// the cursor advances; in the window's rightmost column it wraps at once. Going below the
// window's bottom row scrolls the window alone. A window as wide as the screen scrolls by turning
// its part of the row map one place and blanking the row that comes in at the bottom, so a line
// feed there costs one row of cells, not the whole window; a narrower window moves each of its
// rows up with one memmove of its span. Scrolls are counted (scroll_count), so that whoever shows
// the console can scroll its own picture instead of drawing every row again.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace pc {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;  // background << 4 | foreground; bit 7 blink
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct Rect {  // 1-based, inclusive
  int left = 1, top = 1, right = 80, bottom = 25;
  friend bool operator==(const Rect&, const Rect&) = default;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

class Console {
 public:
  static constexpr int columns = 80;
  static constexpr int rows = 25;

  Console();  // power-on: blanks, light grey on black, whole screen as window, cursor top-left

  // The run-time operations.
  // A rectangle outside the screen or with left > right or top > bottom is ignored, as the
  // DOS run time does; otherwise it becomes the window and the cursor goes to its top-left cell.
  void window(int left, int top, int right, int bottom);
  void textcolor(int color);       // foreground 0-15 and the blink bit (128)
  void textbackground(int color);  // low three bits only
  void clrscr();
  void put(std::uint8_t byte);  // one byte by the output rules
  void write(std::span<const std::uint8_t> bytes);
  // The bell as an event: counted, so that whoever shows the console can sound it.
  void ring_bell();

  // Read-back (1-based screen positions).
  const Cell& cell(int col, int row) const;
  // One screen row's cells, left to right.
  std::span<const Cell, columns> row_span(int row) const {
    return std::span<const Cell, columns>(row_cells(row), columns);
  }
  int cursor_col() const;  // absolute screen column of the cursor
  int cursor_row() const;
  const Rect& active_window() const { return window_; }
  std::uint8_t attribute() const { return attr_; }
  std::uint64_t bell_count() const { return bells_; }
  // Changes: each row's counter moves whenever a cell in it changes; version() on any change,
  // cursor moves included.
  std::uint64_t row_version(int row) const;
  std::uint64_t version() const { return version_; }
  // Scrolls of the active window by one row, counted since power-on; last_scroll_region() is
  // the window the latest one moved.
  std::uint64_t scroll_count() const { return scrolls_; }
  const Rect& last_scroll_region() const { return scroll_region_; }

  std::string row_utf8(int row) const;  // the row's 80 glyphs as UTF-8
  std::string dump() const;             // numbered rows, for test failure messages

 private:
  Cell* row_cells(int screen_row) {
    return &cells_[static_cast<std::size_t>(row_map_[static_cast<std::size_t>(screen_row - 1)]) *
                   columns];
  }
  const Cell* row_cells(int screen_row) const {
    return &cells_[static_cast<std::size_t>(row_map_[static_cast<std::size_t>(screen_row - 1)]) *
                   columns];
  }
  void line_feed();
  void scroll_window_up();
  void touch_row(int screen_row);
  void settle_scroll_versions();

  std::array<Cell, columns * rows> cells_{};
  std::array<std::uint8_t, rows> row_map_;  // screen row - 1 -> stored row
  // A row's counter is its entry here plus the scrolls not yet added to it: every scroll moves
  // each row of its window by one, so a run of scrolls of one window is kept as a count and its
  // rows (screen rows, inclusive), added in when a scroll of another window comes.
  std::array<std::uint64_t, rows> row_versions_{};
  std::uint64_t unsettled_scrolls_ = 0;
  int unsettled_top_ = 1, unsettled_bottom_ = 0;
  // A blank row in the colours it was last made for: the row a scroll brings in is copied from it.
  std::array<Cell, columns> blank_row_{};
  std::uint64_t scrolls_ = 0;
  Rect scroll_region_{};
  Rect window_{};
  int col_ = 1, row_ = 1;  // cursor, relative to the window
  std::uint8_t attr_ = 0x07;
  std::uint64_t bells_ = 0;
  std::uint64_t version_ = 0;
};

}  // namespace pc
