#include "host/term/frame_diff.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "host/term/utf8.hpp"

namespace host {

bool Grid::row_equal(int r, const Grid& other, int other_r) const {
  return std::memcmp(row(r), other.row(other_r),
                     static_cast<std::size_t>(cols_) * sizeof(TermCell)) == 0;
}

void Grid::fill(const TermCell& cell) {
  std::fill(cells_.begin(), cells_.end(), cell);
}

void Grid::put_text(int r, int col, const std::string& text, Pen pen) {
  for (std::size_t i = 0; i < text.size() && col + static_cast<int>(i) < cols_; ++i) {
    if (col + static_cast<int>(i) < 0) continue;
    at(r, col + static_cast<int>(i)) =
        make_cell(static_cast<char32_t>(static_cast<unsigned char>(text[i])), pen);
  }
}

std::string full_screen_region(const TerminalCaps& caps, int rows) {
  return expand(caps.csr, 0, rows - 1);
}

namespace {

// Carries out terminal operations: each appends the terminal's own string and keeps `state`
// in step with what the terminal then shows.
class Writer {
 public:
  Writer(const TerminalCaps& caps, TerminalState& state, std::string& out)
      : caps_(caps), s_(state), out_(out) {}

  int rows() const { return s_.screen.rows(); }
  int cols() const { return s_.screen.cols(); }
  int region_bottom() const { return s_.region_bottom >= 0 ? s_.region_bottom : rows() - 1; }

  void clear_screen(int rows, int cols) {
    s_.screen = Grid(rows, cols);
    if (!caps_.csr.empty()) out_ += full_screen_region(caps_, rows);
    out_ += caps_.sgr0;
    out_ += caps_.clear;
    s_.pen = Pen{};
    s_.screen.fill(erased());
    s_.row = s_.col = 0;
    s_.wrap_pending = false;
    s_.region_top = caps_.csr.empty() ? -1 : 0;
    s_.region_bottom = caps_.csr.empty() ? -1 : rows - 1;
    s_.known = true;
  }

  // What an erase or a scroll leaves in a cell.
  TermCell erased() const {
    Pen pen{Pen::any_color, caps_.bce ? s_.pen.bg : Pen::default_color};
    return TermCell{U' ', pen};
  }

  void set_pen(Pen want) {
    if (want.fg == Pen::any_color) want.fg = s_.pen.fg;
    Pen& have = s_.pen;
    if (want == have) return;
    if ((have.bold && !want.bold) || (have.reverse && !want.reverse) ||
        (have.blink && !want.blink) ||
        ((want.fg == Pen::default_color && have.fg != Pen::default_color) ||
         (want.bg == Pen::default_color && have.bg != Pen::default_color))) {
      // Something goes off: op resets only the colours, sgr0 everything.
      const bool attrs_off = (have.bold && !want.bold) || (have.reverse && !want.reverse) ||
                             (have.blink && !want.blink);
      if (!attrs_off && !caps_.op.empty()) {
        out_ += caps_.op;
        have.fg = have.bg = Pen::default_color;
      } else {
        out_ += caps_.sgr0;
        have = Pen{};
      }
    }
    if (want.bold && !have.bold) out_ += caps_.bold;
    if (want.reverse && !have.reverse) out_ += caps_.rev;
    if (want.blink && !have.blink) out_ += caps_.blink;
    have.bold = want.bold;
    have.reverse = want.reverse;
    have.blink = want.blink;
    if (want.fg != have.fg && want.fg >= 0) out_ += expand(caps_.setaf, want.fg);
    if (want.bg != have.bg && want.bg >= 0) out_ += expand(caps_.setab, want.bg);
    have.fg = want.fg;
    have.bg = want.bg;
  }

  void move_to(int r, int c) {
    if (s_.row == r && s_.col == c && !s_.wrap_pending) return;
    std::string best;
    auto consider = [&best](std::string candidate) {
      if (!candidate.empty() && (best.empty() || candidate.size() < best.size()))
        best = std::move(candidate);
    };
    if (s_.row == r && s_.col >= 0 && c == 0) consider(caps_.cr);
    // A row up or down and to the start of a row, or to the same column one row up: cheaper
    // than an address. Never across a margin of the scrolling region: the cursor stops there
    // (and cuu1 may be a reverse index, which scrolls); down by cud, which never scrolls.
    const bool up_ok = s_.row == r + 1 && s_.row != s_.region_top && !caps_.cuu1.empty();
    if (up_ok && !s_.wrap_pending && s_.col == c) consider(caps_.cuu1);
    if (s_.row >= 0 && c == 0 && !caps_.cr.empty()) {
      if (up_ok) consider(caps_.cr + caps_.cuu1);
      // (Neither moves the cursor out of the region past its margin.)
      if (s_.row == r - 1 && s_.row != region_bottom() && !caps_.cud.empty()) {
        consider(caps_.down_one());
      }
    }
    if (s_.row >= 0 && s_.row == r - 1 && c == 0 && s_.row != region_bottom() && r < rows() &&
        !caps_.cr.empty() && !caps_.ind.empty())
      consider(caps_.cr + caps_.ind);
    // An address is a lead-in and two numbers, a column one a lead-in and one: neither is
    // shorter than a move of one or two bytes, so those go without expanding them.
    if (best.empty() || best.size() > 2) {
      std::string moves = caps_.address(r, c);
      if (s_.row == r && s_.col >= 0) {
        const std::string& column = caps_.column(c);
        if (!column.empty() && column.size() < moves.size()) moves = column;
        if (!s_.wrap_pending && c > s_.col && c - s_.col <= 6) {
          std::string again = reprint(r, s_.col, c);
          if (!again.empty() && again.size() < moves.size()) moves = std::move(again);
        }
      }
      if (!moves.empty() && (best.empty() || moves.size() <= best.size())) best = std::move(moves);
    }
    out_ += best;
    s_.row = r;
    s_.col = c;
    s_.wrap_pending = false;
  }

  // Cells c, c + 1, ... of row r, printed one after the other from one move. Never by the
  // automatic margin from the end of the row before: the terminal would take the two rows for
  // one wrapped line (and join them when its text is copied).
  void print_run(int r, int c, const TermCell* cells, int n) {
    move_to(r, c);
    TermCell* shown = s_.screen.row(r) + c;
    // The glyphs go out in pieces through a buffer of their own, and the pen is looked at in
    // full only where it changes: a frame's text is most of its cells.
    std::array<char, 256> glyphs;
    std::size_t used = 0;
    for (int i = 0; i < n; ++i) {
      Pen want = cells[i].pen;
      if (want.fg == Pen::any_color) want.fg = s_.pen.fg;
      if (!(want == s_.pen)) {
        out_.append(glyphs.data(), used);
        used = 0;
        set_pen(cells[i].pen);
      }
      const auto ch = static_cast<std::uint32_t>(cells[i].ch);
      if (ch < 0x80) {
        glyphs[used++] = static_cast<char>(ch);
      } else {
        out_.append(glyphs.data(), used);
        used = 0;
        append_utf8(out_, cells[i].ch);
      }
      if (used == glyphs.size()) {
        out_.append(glyphs.data(), used);
        used = 0;
      }
      shown[i] = make_cell(cells[i].ch, s_.pen);  // what the terminal shows now
    }
    out_.append(glyphs.data(), used);
    if (c + n < cols()) {
      s_.col = c + n;
    } else if (caps_.am && caps_.xenl) {
      s_.col = cols() - 1;
      s_.wrap_pending = true;
    } else {
      s_.row = s_.col = -1;
    }
  }

  // Erase from the cursor to the end of its row.
  void erase_to_end(int r, int c) {
    move_to(r, c);
    out_ += caps_.el;
    const TermCell blank = erased();
    for (int col = c; col < cols(); ++col) s_.screen.at(r, col) = blank;
  }

  void set_region(int top, int bottom) {
    if (s_.region_top == top && s_.region_bottom == bottom) return;
    out_ += expand(caps_.csr, top, bottom);
    s_.region_top = top;
    s_.region_bottom = bottom;
    s_.row = s_.col = -1;  // where csr leaves the cursor differs between terminals
    s_.wrap_pending = false;
  }

  // One line feed at the bottom of the region (the cursor is on that row): the region's rows
  // move up by one and an erased row comes in.
  void scroll_one(int top, int bottom) {
    if (s_.row != bottom || s_.wrap_pending) move_to(bottom, 0);
    out_ += caps_.ind;
    Grid& g = s_.screen;
    for (int r = top; r < bottom; ++r) std::copy(g.row(r + 1), g.row(r + 1) + cols(), g.row(r));
    const TermCell blank = erased();
    std::fill(g.row(bottom), g.row(bottom) + cols(), blank);
  }

  // Delete lines at the top of a block that ends at the screen's last row.
  void delete_lines(int top, int k) {
    move_to(top, 0);
    out_ += expand(caps_.dl, k);
    Grid& g = s_.screen;
    for (int r = top; r + k < rows(); ++r) std::copy(g.row(r + k), g.row(r + k) + cols(), g.row(r));
    const TermCell blank = erased();
    for (int r = std::max(top, rows() - k); r < rows(); ++r)
      std::fill(g.row(r), g.row(r) + cols(), blank);
    s_.col = -1;
  }

  void raw(const std::string& bytes) { out_ += bytes; }

  TerminalState& state() { return s_; }

 private:
  // The cells between the cursor and `to`, printed again: right only if they are in the pen
  // in force (the text is what the terminal already shows).
  std::string reprint(int r, int from, int to) const {
    std::string text;
    for (int c = from; c < to; ++c) {
      const TermCell& cell = s_.screen.at(r, c);
      Pen pen = cell.pen;
      if (pen.fg == Pen::any_color) pen.fg = s_.pen.fg;
      if (!(pen == s_.pen)) return {};
      append_utf8(text, cell.ch);
    }
    return text;
  }

  const TerminalCaps& caps_;
  TerminalState& s_;
  std::string& out_;
};

bool same_cell(const TermCell& a, const TermCell& b) {
  return std::memcmp(&a, &b, sizeof(TermCell)) == 0;
}

// The cells of screen row `r` brought to `want`.
void draw_row(Writer& w, int r, const TermCell* want, const TerminalCaps& caps) {
  TerminalState& s = w.state();
  const int cols = w.cols();
  const TermCell* have = s.screen.row(r);
  int last = cols - 1;
  while (last >= 0 && same_cell(have[last], want[last])) --last;
  if (last < 0) return;
  // The row's trailing blanks in one look, and whether one erase leaves them right.
  int tail = cols;
  if (want[cols - 1].ch == U' ' && !want[cols - 1].pen.reverse)
    while (tail > 0 && same_cell(want[tail - 1], want[cols - 1])) --tail;
  int erase_from = cols;
  if (tail < cols && !caps.el.empty() &&
      (caps.bce || want[cols - 1].pen.bg == Pen::default_color)) {
    int first_wrong = tail;
    while (first_wrong < cols && same_cell(have[first_wrong], want[first_wrong])) ++first_wrong;
    // An erase costs a few bytes; a blank or two are cheaper printed.
    if (first_wrong < cols && cols - first_wrong > 3) erase_from = first_wrong;
  }
  // Printing in the bottom-right cell would scroll the screen: it is left as it is.
  const bool keep_corner = r == w.rows() - 1 && caps.am && !caps.xenl;
  const int end = std::min(erase_from, last + 1);
  for (int c = 0; c < end;) {
    if (same_cell(have[c], want[c])) {
      ++c;
      continue;
    }
    int run_end = c + 1;
    while (run_end < end && !same_cell(have[run_end], want[run_end])) ++run_end;
    if (keep_corner && run_end == cols) {
      s.screen.at(r, cols - 1) = want[cols - 1];
      --run_end;
    }
    if (run_end > c) w.print_run(r, c, want + c, run_end - c);
    c = run_end + 1;
  }
  if (erase_from < cols) {
    w.set_pen(Pen{Pen::any_color, want[cols - 1].pen.bg});
    w.erase_to_end(r, erase_from);
  }
}

// The rows [first, last] of the next grid that are rows of the screen moved up by k: the k
// with the most such rows, 0 when moving is not worth it. A k is looked at only when one of the
// first rows of the block is found k rows further down (most k are ruled out at a row's first
// cell).
int best_scroll(const Grid& have, const Grid& want, int first, int last) {
  const int n = last - first + 1;
  if (n < 3) return 0;
  constexpr int anchors = 3;
  int best = 0, best_rows = 1;  // at least two rows saved
  for (int k = 1; k < n - 1; ++k) {
    bool anchored = false;
    for (int i = 0; i < anchors && i + k < n && !anchored; ++i)
      anchored = want.row_equal(first + i, have, first + i + k);
    if (!anchored) continue;
    int saved = 0;
    for (int i = 0; i + k < n; ++i)
      if (want.row_equal(first + i, have, first + i + k) &&
          !want.row_equal(first + i, have, first + i))
        ++saved;
    if (saved > best_rows) {
      best = k;
      best_rows = saved;
    }
  }
  return best;
}

}  // namespace

void diff_frame(const Frame& next, const TerminalCaps& caps, TerminalState& state,
                std::string& out) {
  Writer w(caps, state, out);
  const Grid& want = next.grid;
  if (!state.known || state.screen.rows() != want.rows() || state.screen.cols() != want.cols())
    w.clear_screen(want.rows(), want.cols());
  Grid& have = state.screen;

  int first = 0, last = want.rows() - 1;
  while (first <= last && have.row_equal(first, want, first)) ++first;
  while (last >= first && have.row_equal(last, want, last)) --last;
  if (first <= last) {
    const bool by_region = !caps.csr.empty() && !caps.ind.empty();
    const bool by_delete = !caps.dl.empty() && last == want.rows() - 1;
    const int k = by_region || by_delete ? best_scroll(have, want, first, last) : 0;
    if (k > 0 && by_region) {
      // The row at the bottom goes up with the others: brought to what it becomes first, where
      // the cursor is likely to be already (setting the region would take it away).
      if (state.row == last) draw_row(w, last, want.row(last - k), caps);
      w.set_region(first, last);
      for (int i = 1; i <= k; ++i) {
        const Pen blank_pen = want.at(last - k + i, want.cols() - 1).pen;
        if (caps.bce && !blank_pen.reverse) w.set_pen(Pen{Pen::any_color, blank_pen.bg});
        w.scroll_one(first, last);
        draw_row(w, last, want.row(last - k + i), caps);
      }
    } else if (k > 0) {
      const Pen blank_pen = want.at(last, want.cols() - 1).pen;
      if (caps.bce && !blank_pen.reverse) w.set_pen(Pen{Pen::any_color, blank_pen.bg});
      w.delete_lines(first, k);
    }
    for (int r = first; r <= last; ++r)
      if (!have.row_equal(r, want, r)) draw_row(w, r, want.row(r), caps);
  }

  // The status line is left as the user had it until there is something to say.
  if (caps.shows_status_line() && state.status != next.status) {
    w.raw(caps.tsl + next.status + caps.fsl);
    state.status = next.status;
  }
  if (next.bell) w.raw(caps.bel);
  if (next.cursor_row >= 0) {
    w.move_to(next.cursor_row, next.cursor_col);
    if (state.cursor_visible != 1) {
      w.raw(caps.cnorm);
      state.cursor_visible = 1;
    }
  } else if (state.cursor_visible != 0) {
    w.raw(caps.civis);
    state.cursor_visible = 0;
  }
}

}  // namespace host
