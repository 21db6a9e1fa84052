#include "host/curses_renderer.hpp"

#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "host/frame_output.hpp"

namespace host {

CursesRenderer::CursesRenderer(CursesScreen& screen, const Notices& notices)
    : screen_(screen), notices_(notices) {}

bool CursesRenderer::up_to_date(const pc::Console& console) const {
  return valid_ && console.version() == console_version_ && notices_.version() == notice_version_ &&
         console.bell_count() == bells_;
}

void CursesRenderer::present(const pc::Console& console, pc::Instant now, bool waiting) {
  machine_now_ = now;
  // At a running boundary the machine's time rules a frame out first, without a look at the
  // host's clock; a machine catching up runs ahead through its time, so the host's clock decides.
  if (!waiting && drawn_once_ &&
      (now - last_frame_machine_ < interval_ ||
       std::chrono::steady_clock::now() - last_frame_ < interval_))
    return;
  draw_frame(console);
}

void CursesRenderer::draw_frame(const pc::Console& console) {
  held_ = nullptr;
  if (console.bell_count() != bells_) {
    bells_ = console.bell_count();
    screen_.beep();
  }
  if (up_to_date(console)) return;
  const TimePoint t = std::chrono::steady_clock::now();
  // Frames less than two burst intervals apart are a burst.
  interval_ = drawn_once_ && t - last_frame_ < 2 * burst_frame_interval ? burst_frame_interval
                                                                        : frame_interval;
  if (!drawn_once_) first_frame_ = t;
  last_frame_ = t;
  last_frame_machine_ = machine_now_;
  drawn_once_ = true;
  draw(console);
}

void CursesRenderer::present_before_wait(const pc::Console& console, pc::Instant now,
                                         std::optional<pc::Instant> until) {
  machine_now_ = now;
  // A brief wait inside a burst (the next byte a character time away) is a running boundary.
  if (until && *until - now < frame_interval) {
    present(console, now, false);
    return;
  }
  // The line went quiet for now, but the last frame has only just gone out: a burst that arrives
  // in chunks would get a frame per chunk. This one waits for the frame interval instead.
  const TimePoint t = std::chrono::steady_clock::now();
  if (hold_frames_ && drawn_once_ && !up_to_date(console) && t - last_frame_ < interval_ &&
      t - first_frame_ >= start_up) {
    held_ = &console;
    return;
  }
  draw_frame(console);
}

std::optional<HostTimer::TimePoint> CursesRenderer::timer_due() const {
  if (held_ == nullptr) return std::nullopt;
  return last_frame_ + interval_;
}

bool CursesRenderer::on_timer() {
  if (held_ != nullptr) draw_frame(*held_);
  return false;
}

void CursesRenderer::draw_cell(int term_row, int term_col, const pc::Cell& cell) {
  const CellLook look = look_for(cell.attr, screen_.scheme());
  char32_t glyph = glyph_for(cell.ch, screen_.unicode());
  // A glyph the terminal would draw in two columns (or none) gets its ASCII stand-in.
  if (screen_.unicode() && wcwidth(static_cast<wchar_t>(glyph)) != 1)
    glyph = static_cast<char32_t>(ascii_stand_in(cell.ch));
  attr_t attrs = A_NORMAL;
  if (look.bold) attrs |= A_BOLD;
  if (look.reverse) attrs |= A_REVERSE;
  if (look.blink) attrs |= A_BLINK;
  const wchar_t text[2] = {static_cast<wchar_t>(glyph), L'\0'};
  cchar_t c{};
  setcchar(&c, text, attrs, look.pair, nullptr);
  mvadd_wch(term_row, term_col, &c);
}

void CursesRenderer::draw_text_row(int term_row, const std::string& text, bool reverse) {
  move(term_row, 0);
  clrtoeol();
  if (reverse) attron(A_REVERSE);
  mvaddnstr(term_row, 0, text.c_str(), screen_.cols());
  if (reverse) attroff(A_REVERSE);
}

namespace {

cchar_t blank_in(const CellLook& look) {
  attr_t attrs = A_NORMAL;
  if (look.bold) attrs |= A_BOLD;
  if (look.reverse) attrs |= A_REVERSE;
  if (look.blink) attrs |= A_BLINK;
  const wchar_t text[2] = {L' ', L'\0'};
  cchar_t c{};
  setcchar(&c, text, attrs, look.pair, nullptr);
  return c;
}

}  // namespace

void CursesRenderer::draw(const pc::Console& console) {
  // While drawing, what erase() and clrtoeol() leave and text drawn without a colour get the
  // plain look (light grey on black, as the console's own blanks). For the update itself the
  // background goes back to pair 0: curses takes it for what a row the terminal scrolls in
  // holds, which is the terminal's own colours (CursesScreen).
  const cchar_t plain = blank_in(look_for(0x07, screen_.scheme()));
  const cchar_t terminal_blank = blank_in(CellLook{});
  wbkgrndset(stdscr, &plain);
  const Layout layout = layout_for(screen_.rows(), screen_.cols(), console.cursor_col(),
                                   console.cursor_row(), layout_);
  if (!valid_ || layout != layout_) {
    layout_ = layout;
    erase();
    valid_ = false;
  }
  if (layout_.mode == Layout::Mode::too_small) {
    // The notice, broken at blanks to fit, in the middle of the terminal.
    std::vector<std::string> lines{""};
    const std::string hint = size_hint(layout_.term_rows, layout_.term_cols);
    for (std::size_t at = 0; at <= hint.size();) {
      const std::size_t end = std::min(hint.find(' ', at), hint.size());
      const std::string word = hint.substr(at, end - at);
      if (!lines.back().empty() &&
          static_cast<int>(lines.back().size() + 1 + word.size()) > layout_.term_cols)
        lines.emplace_back();
      lines.back() += (lines.back().empty() ? "" : " ") + word;
      at = end + 1;
    }
    const int top = std::max(0, (layout_.term_rows - static_cast<int>(lines.size())) / 2);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const int col = std::max(0, (layout_.term_cols - static_cast<int>(lines[i].size())) / 2);
      mvaddnstr(top + static_cast<int>(i), col, lines[i].c_str(), layout_.term_cols - col);
    }
    curs_set(0);
  } else {
    for (int row = 1; row <= pc::Console::rows; ++row) {
      const int term_row = layout_.term_row_of(row);
      if (term_row < 0) continue;
      const std::size_t r = static_cast<std::size_t>(row - 1);
      if (valid_ && console.row_version(row) == row_versions_[r]) continue;
      row_versions_[r] = console.row_version(row);
      for (int col = layout_.col_first; col < layout_.col_first + layout_.cols; ++col) {
        const pc::Cell& cell = console.cell(col, row);
        pc::Cell& drawn = drawn_[r * pc::Console::columns + static_cast<std::size_t>(col - 1)];
        if (valid_ && drawn == cell) continue;
        drawn = cell;
        draw_cell(term_row, col - layout_.col_first, cell);
      }
    }
    if (layout_.mode == Layout::Mode::partial)
      draw_text_row(layout_.term_rows - 1,
                    notices_.current().empty() ? size_hint(layout_.term_rows, layout_.term_cols)
                                               : notices_.current(),
                    true);
    else if (layout_.notice_row >= 0 && (!valid_ || notices_.version() != notice_version_))
      draw_text_row(layout_.notice_row, notices_.current(), false);
    const int cursor_row = layout_.term_row_of(console.cursor_row());
    const int cursor_col = console.cursor_col() - layout_.col_first;
    if (cursor_row >= 0 && cursor_col >= 0 && cursor_col < layout_.cols) {
      curs_set(1);
      move(cursor_row, cursor_col);
    } else {
      curs_set(0);
    }
  }
  wbkgrndset(stdscr, &terminal_blank);
  {
    FrameBatch batch(STDOUT_FILENO);
    refresh();
  }
  valid_ = true;
  console_version_ = console.version();
  notice_version_ = notices_.version();
}

}  // namespace host
