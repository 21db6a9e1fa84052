#include "host/term/curses_renderer.hpp"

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

CursesRenderer::CursesRenderer(CursesScreen& screen, Notices& notices, const HostClock& clock,
                               PollSet* polls)
    : screen_(screen), notices_(notices), clock_(clock), output_(screen.output()) {
  if (polls != nullptr)
    timer_.emplace(polls->timers(), this,
                   [](void* r) { return static_cast<CursesRenderer*>(r)->on_timer(); });
  output_.on_drained(this, [](void* r) { static_cast<CursesRenderer*>(r)->drained(); });
  notices_.on_show(this, [](void* r) { static_cast<CursesRenderer*>(r)->rearm(); });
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

CursesRenderer::~CursesRenderer() {
  notices_.on_show(nullptr, nullptr);
  output_.on_drained(nullptr, nullptr);
}

bool CursesRenderer::up_to_date(const pc::Console& console) const {
  return valid_ && console.version() == console_version_ && notices_.version() == notice_version_ &&
         console.bell_count() == bells_ && overlays_shown_ == overlays_due();
}

int CursesRenderer::overlays_due() const {
  return (notice_until_ ? 1 : 0) | (hint_until_ ? 2 : 0);
}

void CursesRenderer::present(const pc::Console& console, pc::Instant now, bool waiting) {
  // Called at every boundary of a burst: the timer's time changes only with a frame, or while a
  // frame is held (the row's end it waits for); notices rearm it themselves.
  if (present_at(console, now, waiting) || pacer_.holding()) rearm();
}

bool CursesRenderer::present_at(const pc::Console& console, pc::Instant now, bool waiting) {
  console_ = &console;
  machine_now_ = now;
  if (waiting || !valid_) {
    draw_frame(console, clock_.now());
    return true;
  }
  const std::optional<TimePoint> at = pacer_.running(
      now, [this] { return clock_.now(); }, [&console] { return at_row_end(console); });
  if (at) draw_frame(console, *at);
  return at.has_value();
}

void CursesRenderer::present_before_wait(const pc::Console& console, pc::Instant now,
                                         std::optional<pc::Instant> until) {
  if (FramePacer::brief_wait(now, until)) {
    present(console, now, false);
    return;
  }
  console_ = &console;
  machine_now_ = now;
  if (up_to_date(console)) {
    pacer_.nothing_new();  // nothing to draw, and no look at the clock for it
  } else {
    const TimePoint t = clock_.now();
    if (!valid_ || pacer_.waiting(t, console.version(), at_row_end(console)))
      draw_frame(console, t);
  }
  rearm();
}

void CursesRenderer::rearm() {
  if (!timer_) return;
  if (output_.pending()) {
    // Whatever is due (a frame held, a notice told, an overlay's end) waits for the terminal to
    // take the last frame: drained() draws it then. A timer now would find it refused again.
    refused_ = true;
    timer_->cancel();
    return;
  }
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
  // The last frame is out: one refused meanwhile is drawn now, against what the terminal has, and
  // what waited for the terminal has its timer again.
  if (refused_ && console_ != nullptr) {
    refused_ = false;
    draw_frame(*console_, clock_.now());
  }
  rearm();
}

std::optional<HostClock::TimePoint> CursesRenderer::timer_due() const {
  // A notice told while the program sits still (a log that failed in a timer of its own) is
  // shown at once.
  if (valid_ && console_ != nullptr && notices_.version() != notice_version_)
    return TimePoint{};  // long past
  std::optional<TimePoint> due = pacer_.held_due([this] { return at_row_end(*console_); });
  for (const std::optional<TimePoint>& until : {notice_until_, hint_until_})
    if (until && (!due || *until < *due)) due = until;
  return due;
}

bool CursesRenderer::on_timer() {
  const bool for_machine = on_timer_at();
  rearm();
  return for_machine;
}

bool CursesRenderer::on_timer_at() {
  const TimePoint t = clock_.now();
  for (std::optional<TimePoint>* until : {&notice_until_, &hint_until_})
    if (*until && t >= **until) until->reset();
  if (console_ != nullptr &&
      (overlays_shown_ != overlays_due() || (valid_ && notices_.version() != notice_version_))) {
    draw_frame(*console_, t);
    return false;
  }
  if (!pacer_.holding()) return false;
  // The frame is drawn at the machine's next wait, or through a burst at the end of a row of
  // what came in with this wake (a line's read whose hold ended with the frame's): that goes
  // through the machine first.
  pacer_.held_woke(console_->version());
  return true;
}

void CursesRenderer::draw_frame(const pc::Console& console, TimePoint now) {
  if (!screen_.taken()) {
    valid_ = false;  // given back for a stop: every cell again once it is taken back
    return;
  }
  if (up_to_date(console)) {
    pacer_.nothing_new();
    return;
  }
  if (output_.pending()) {
    refused_ = true;  // drawn when the terminal has taken the last one
    return;
  }
  pacer_.drawn(now, machine_now_);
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
  // The size needed, broken to fit, in the middle of the terminal.
  const std::vector<std::string> lines =
      fit_notice(size_hint(layout_.term_rows, layout_.term_cols), layout_.term_cols);
  const int top = std::max(0, (layout_.term_rows - static_cast<int>(lines.size())) / 2);
  for (std::size_t i = 0; i < lines.size() && top + static_cast<int>(i) < layout_.term_rows; ++i) {
    const int col = std::max(0, (layout_.term_cols - static_cast<int>(lines[i].size())) / 2);
    next_.grid.put_text(top + static_cast<int>(i), col, lines[i], Pen{});
  }
  next_.cursor_row = next_.cursor_col = -1;
}

std::string CursesRenderer::title(const std::string& notice) const {
  std::string text = "dorva";
  if (port_in_use_)
    if (const std::string port = port_in_use_(); !port.empty()) text += ": " + port;
  if (!notice.empty()) text += " - " + notice;
  return printable(text);
}

void CursesRenderer::time_notices(const std::vector<std::string>& lines, TimePoint now) {
  // The size needed, said once for a few seconds when the terminal became smaller than the
  // console (again after any other size).
  const std::pair size{layout_.term_rows, layout_.term_cols};
  if (layout_.mode != Layout::Mode::partial) {
    hint_until_.reset();
    hinted_size_ = {};
  } else if (hinted_size_ != size) {
    hinted_size_ = size;
    hint_until_ = now + notice_time;
  }
  // A notice goes over the console's rows for a few seconds where the spare rows do not hold
  // it; it comes again each time it is told again.
  if (notice_rows(layout_, static_cast<int>(lines.size())).stays) {
    notice_until_.reset();
  } else if (notices_.version() != notice_version_ && !lines.empty()) {
    notice_until_ = now + notice_time;
  }
}

void CursesRenderer::put_notices(const std::vector<std::string>& lines) {
  // The spare rows under the console carry what of the notice they hold, for as long as it is
  // current (the first blanked in the notices' colours, the others left as the terminal's).
  for (int i = 0; i < layout_.spare_rows; ++i) {
    const int row = pc::Console::rows + i;
    const auto at = static_cast<std::size_t>(i);
    if (at < lines.size() || i == 0)
      put_line(row, at < lines.size() ? lines[at] : std::string(), pens_[0x07]);
    else
      std::fill_n(next_.grid.row(row), layout_.term_cols, TermCell{});
  }
  std::vector<std::string> over;
  if (hint_until_)
    over = fit_notice(size_hint(layout_.term_rows, layout_.term_cols), layout_.term_cols);
  if (notice_until_) over.insert(over.end(), lines.begin(), lines.end());
  const NoticeRows place = notice_rows(layout_, static_cast<int>(over.size()));
  for (int i = 0; i < place.lines; ++i)
    put_line(place.first + i, over[static_cast<std::size_t>(i)], pens_[0x70]);
  // The console rows under it are converted again once it has gone.
  for (int row = 1; row <= pc::Console::rows; ++row)
    if (const int at = layout_.term_row_of(row);
        at >= place.first && at < place.first + place.lines)
      built_[static_cast<std::size_t>(row - 1)].valid = false;
  overlays_shown_ = overlays_due();
}

void CursesRenderer::build(const pc::Console& console, TimePoint now) {
  const Layout layout = layout_for(screen_.rows(), screen_.cols(), console.cursor_col(),
                                   console.cursor_row(), layout_);
  const bool all = !valid_ || layout != layout_ || next_.grid.rows() != layout.term_rows ||
                   next_.grid.cols() != layout.term_cols;
  if (!valid_) terminal_.forget();
  if (all) {
    layout_ = layout;
    next_.grid = Grid(layout_.term_rows, layout_.term_cols);
    next_.grid.fill(TermCell{});
  }
  const std::string notice = printable(notices_.current());
  next_.bell = console.bell_count() != bells_;
  next_.status = screen_.caps().shows_status_line() ? title(notice) : std::string();
  if (layout_.mode == Layout::Mode::too_small) {
    notice_until_.reset();  // the size needed is all there is room for
    hint_until_.reset();
    hinted_size_ = {};
    overlays_shown_ = 0;
    if (all) build_too_small();
    return;
  }
  const std::vector<std::string> lines = fit_notice(notice, layout_.term_cols);
  time_notices(lines, now);
  build_console_rows(console, all);
  put_notices(lines);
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
