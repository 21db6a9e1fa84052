#include "host/term/curses_renderer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>
#include <vector>

#include "host/term/frame_output.hpp"

namespace host {

namespace {

static_assert(std::has_unique_object_representations_v<pc::Cell>);

bool same_cells(const pc::Cell* a, const pc::Cell* b) {
  return std::memcmp(a, b, pc::Console::columns * sizeof(pc::Cell)) == 0;
}

// A notice as the terminal may show it: printable ASCII (a device path can hold anything).
std::string printable(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  return out;
}

}  // namespace

CursesRenderer::CursesRenderer(CursesScreen& screen, const Notices& notices, PollSet* polls)
    : screen_(screen),
      notices_(notices),
      clock_(polls != nullptr ? polls->clock() : steady_),
      output_(STDOUT_FILENO, polls) {
  if (polls != nullptr)
    timer_.emplace(polls->timers(), this,
                   [](void* r) { return static_cast<CursesRenderer*>(r)->on_timer(); });
  output_.on_drained(this, [](void* r) { static_cast<CursesRenderer*>(r)->drained(); });
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    char32_t glyph = glyph_for(c, screen_.unicode());
    // A glyph the terminal would draw in two columns (or none) gets its ASCII stand-in.
    if (screen_.unicode() && wcwidth(static_cast<wchar_t>(glyph)) != 1)
      glyph = static_cast<char32_t>(ascii_stand_in(c));
    glyphs_[static_cast<std::size_t>(code)] = glyph;
    pens_[static_cast<std::size_t>(code)] = pen_for(c, screen_.scheme());
  }
}

bool CursesRenderer::up_to_date(const pc::Console& console) const {
  return valid_ && console.version() == console_version_ && notices_.version() == notice_version_ &&
         console.bell_count() == bells_ && overlay_shown_ == overlay_until_.has_value();
}

void CursesRenderer::present(const pc::Console& console, pc::Instant now, bool waiting) {
  present_at(console, now, waiting);
  rearm();
}

void CursesRenderer::present_at(const pc::Console& console, pc::Instant now, bool waiting) {
  console_ = &console;
  machine_now_ = now;
  if (waiting || !valid_) {
    draw_frame(console, clock_.now());
    return;
  }
  // A running boundary. The machine's time rules a frame out first, without a look at the host's
  // clock; a machine catching up runs ahead through its time, so the host's clock decides, and
  // after a look that found no frame due the next waits for another millisecond of machine time.
  std::optional<TimePoint> t;
  if (!due_seen_) {
    if (now - last_frame_machine_ < pacer_.interval() || now < next_look_) return;
    t = clock_.now();
    if (!pacer_.due(*t)) {
      next_look_ = now + look_gap;
      return;
    }
    due_seen_ = true;
  }
  // Due: through a burst, at the end of the row (by the machine's time: the row's bytes come at
  // the line's pace).
  if (pacer_.in_burst() && !at_row_end(console)) {
    if (!row_wait_from_) row_wait_from_ = now;
    if (now - *row_wait_from_ < FramePacer::row_wait) return;
  }
  draw_frame(console, t ? *t : clock_.now());
}

void CursesRenderer::present_before_wait(const pc::Console& console, pc::Instant now,
                                         std::optional<pc::Instant> until) {
  present_before_wait_at(console, now, until);
  rearm();
}

void CursesRenderer::present_before_wait_at(const pc::Console& console, pc::Instant now,
                                            std::optional<pc::Instant> until) {
  // A brief wait inside a burst (the next byte a character time away) is a running boundary.
  if (until && *until - now < FramePacer::sparse_interval) {
    present_at(console, now, false);
    return;
  }
  console_ = &console;
  machine_now_ = now;
  if (valid_ && up_to_date(console)) {
    forget_held();  // nothing to draw, and no look at the clock for it
    return;
  }
  const TimePoint t = clock_.now();
  // A wake for the frame that brought nothing more: the burst is over, and the row's end is not
  // waited for.
  const bool row_end = at_row_end(console) || (due_seen_ && console.version() == version_at_wake_);
  if (hold_frames_ && valid_ && !pacer_.draw_at_wait(t, row_end)) {
    held_ = true;
    due_seen_ = due_seen_ || pacer_.due(t);
    return;
  }
  draw_frame(console, t);
}

void CursesRenderer::rearm() {
  if (!timer_) return;
  if (const std::optional<TimePoint> due = timer_due())
    timer_->arm(*due);
  else
    timer_->cancel();
}

void CursesRenderer::settle() {
  output_.settle();
  if (!refused_ || console_ == nullptr) return;
  refused_ = false;
  draw_frame(*console_, clock_.now());
  output_.settle();
}

void CursesRenderer::drained() {
  // The last frame is out: one refused meanwhile is drawn now, against what the terminal has.
  if (!refused_ || console_ == nullptr) return;
  refused_ = false;
  draw_frame(*console_, clock_.now());
  rearm();
}

std::optional<HostClock::TimePoint> CursesRenderer::timer_due() const {
  std::optional<TimePoint> due;
  // A frame held wakes the program when it falls due; once that wake has brought nothing to the
  // end of a row, at the end of its wait for it.
  if (held_) due = due_seen_ ? pacer_.held_until(at_row_end(*console_)) : pacer_.next_due();
  if (overlay_until_ && (!due || *overlay_until_ < *due)) due = overlay_until_;
  return due;
}

bool CursesRenderer::on_timer() {
  const bool for_machine = on_timer_at();
  rearm();
  return for_machine;
}

bool CursesRenderer::on_timer_at() {
  const TimePoint t = clock_.now();
  if (overlay_until_ && t >= *overlay_until_) overlay_until_.reset();
  if (held_ && overlay_shown_ == overlay_until_.has_value()) {
    // The frame is drawn at the machine's next wait, or through a burst at the end of a row of
    // what came in with this wake (a line's read whose hold ended with the frame's): that goes
    // through the machine first.
    held_ = false;
    due_seen_ = true;
    version_at_wake_ = console_->version();
    return true;
  }
  if (console_ != nullptr && (held_ || overlay_shown_ != overlay_until_.has_value()))
    draw_frame(*console_, t);
  return false;
}

void CursesRenderer::forget_held() {
  held_ = false;
  due_seen_ = false;
  row_wait_from_.reset();
}

void CursesRenderer::draw_frame(const pc::Console& console, TimePoint now) {
  forget_held();
  if (up_to_date(console)) return;
  if (output_.pending()) {
    refused_ = true;  // drawn when the terminal has taken the last one
    return;
  }
  pacer_.drawn(now);
  // Also for a frame drawn from the timer: the machine's time measures from the last frame.
  last_frame_machine_ = machine_now_;
  next_look_ = machine_now_;
  build(console, now);
  bytes_.clear();
  diff_frame(next_, screen_.caps(), terminal_, bytes_);
  output_.send(bytes_);
  valid_ = true;
  console_version_ = console.version();
  notice_version_ = notices_.version();
  bells_ = console.bell_count();
}

void CursesRenderer::put_line(int term_row, const std::string& text, Pen pen) {
  Grid& g = next_.grid;
  for (int c = 0; c < g.cols(); ++c) g.at(term_row, c) = make_cell(U' ', pen);
  g.put_text(term_row, 0, printable(text), pen);
}

void CursesRenderer::build_console_rows(const pc::Console& console, bool all) {
  Grid& g = next_.grid;
  // A window that scrolled by k rows since the last frame shows in a changed row what was k rows
  // further down before, and those cells are in the grid already: copied, not converted again.
  const std::uint64_t scrolled = console.scroll_count() - scrolls_seen_;
  scrolls_seen_ = console.scroll_count();
  const int shift = scrolled < pc::Console::rows ? static_cast<int>(scrolled) : 0;
  for (int row = 1; row <= pc::Console::rows; ++row) {
    const auto r = static_cast<std::size_t>(row - 1);
    BuiltRow& built = built_[r];
    const int term_row = layout_.term_row_of(row);
    if (term_row < 0) {
      built.valid = false;
      continue;
    }
    if (!all && console.row_version(row) == row_versions_[r]) continue;
    row_versions_[r] = console.row_version(row);
    const auto cells = console.row_span(row);
    TermCell* out = g.row(term_row);
    if (!all && built.valid && same_cells(cells.data(), built.cells.data())) continue;
    if (!all && shift > 0 && row + shift <= pc::Console::rows) {
      const BuiltRow& below = built_[r + static_cast<std::size_t>(shift)];
      const int below_term_row = layout_.term_row_of(row + shift);
      if (below.valid && below_term_row >= 0 && same_cells(cells.data(), below.cells.data())) {
        std::copy_n(g.row(below_term_row), layout_.cols, out);
        built = below;
        continue;
      }
    }
    const pc::Cell* from = cells.data() + (layout_.col_first - 1);
    for (int i = 0; i < layout_.cols; ++i)
      out[i] = make_cell(glyphs_[from[i].ch], pens_[from[i].attr]);
    std::copy(cells.begin(), cells.end(), built.cells.begin());
    built.valid = true;
  }
}

void CursesRenderer::build_too_small() {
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
  for (std::size_t i = 0; i < lines.size() && top + static_cast<int>(i) < layout_.term_rows; ++i) {
    const int col = std::max(0, (layout_.term_cols - static_cast<int>(lines[i].size())) / 2);
    next_.grid.put_text(top + static_cast<int>(i), col, lines[i], Pen{});
  }
  next_.cursor_row = next_.cursor_col = -1;
}

void CursesRenderer::build(const pc::Console& console, TimePoint now) {
  const Layout layout = layout_for(screen_.rows(), screen_.cols(), console.cursor_col(),
                                   console.cursor_row(), layout_);
  const bool all = !valid_ || layout != layout_ || next_.grid.rows() != layout.term_rows ||
                   next_.grid.cols() != layout.term_cols;
  if (!valid_) terminal_.forget();
  const TerminalCaps& caps = screen_.caps();
  const bool fresh_notice = notices_.version() != notice_version_ && !notices_.current().empty();
  if (all) {
    layout_ = layout;
    next_.grid = Grid(layout_.term_rows, layout_.term_cols);
    next_.grid.fill(TermCell{});
  }
  next_.bell = console.bell_count() != bells_;
  next_.status = caps.shows_status_line() ? printable(notices_.current()) : std::string();
  if (layout_.mode == Layout::Mode::too_small) {
    if (all) build_too_small();
    return;
  }
  // Over the bottom row only where the notice has no place of its own.
  const bool overlay_needed =
      layout_.mode == Layout::Mode::full && layout_.notice_row < 0 && !caps.shows_status_line();
  if (fresh_notice && overlay_needed) overlay_until_ = now + notice_time;
  if (!overlay_needed) overlay_until_.reset();
  const int bottom = layout_.term_row_of(pc::Console::rows);
  if (overlay_shown_ && !overlay_until_ && bottom >= 0)
    row_versions_[pc::Console::rows - 1] = ~console.row_version(pc::Console::rows);
  build_console_rows(console, all);
  if (layout_.mode == Layout::Mode::partial) {
    put_line(layout_.term_rows - 1,
             notices_.current().empty() ? size_hint(layout_.term_rows, layout_.term_cols)
                                        : notices_.current(),
             Pen{Pen::default_color, Pen::default_color, false, true, false});
  } else if (layout_.notice_row >= 0) {
    put_line(layout_.notice_row, notices_.current(), pens_[0x07]);
  } else if (overlay_until_ && bottom >= 0) {
    put_line(bottom, notices_.current(), pens_[0x70]);
    row_versions_[pc::Console::rows - 1] = ~console.row_version(pc::Console::rows);
    built_[pc::Console::rows - 1].valid = false;
  }
  overlay_shown_ = overlay_until_.has_value();
  const int cursor_row = layout_.term_row_of(console.cursor_row());
  const int cursor_col = console.cursor_col() - layout_.col_first;
  if (cursor_row >= 0 && cursor_col >= 0 && cursor_col < layout_.cols) {
    next_.cursor_row = cursor_row;
    next_.cursor_col = cursor_col;
  } else {
    next_.cursor_row = next_.cursor_col = -1;
  }
}

}  // namespace host
