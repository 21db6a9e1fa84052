// The frame diff on its own: grids before and after, the terminal's capabilities from its real
// terminfo entry, and the bytes that must go out. No terminal and no curses screen.
#include "host/term/frame_diff.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/term/terminal_caps.hpp"

namespace {

using host::Frame;
using host::Grid;
using host::Pen;
using host::TermCell;
using host::TerminalCaps;
using host::TerminalState;

const Pen blue{15, 4};    // white on blue: the work window
const Pen status{0, 7};   // black on light grey: the status row
const Pen plain{-1, -1};  // the terminal's own colours

TerminalCaps caps_of(const char* term) {
  std::string error;
  auto caps = host::caps_for(term, error);
  EXPECT_TRUE(caps.has_value()) << error;
  return caps.value_or(TerminalCaps{});
}

// A grid of `rows` text lines, each padded with blanks in the pen given for that row.
Grid grid(int cols, const std::vector<std::pair<std::string, Pen>>& rows) {
  Grid g(static_cast<int>(rows.size()), cols);
  for (int r = 0; r < g.rows(); ++r) {
    const auto& [text, pen] = rows[static_cast<std::size_t>(r)];
    for (int c = 0; c < cols; ++c) g.at(r, c) = host::make_cell(U' ', pen);
    g.put_text(r, 0, text, pen);
  }
  return g;
}

// The terminal as it is after `before` went out: the diff's own state, kept.
struct Session {
  TerminalCaps caps;
  TerminalState state;
  std::string send(const Grid& g, int cursor_row = -1, int cursor_col = -1) {
    Frame f;
    f.grid = g;
    f.cursor_row = cursor_row;
    f.cursor_col = cursor_col;
    std::string out;
    host::diff_frame(f, caps, state, out);
    return out;
  }
  // Where the cursor was left no longer counts: every move below starts from nowhere.
  void forget_cursor() { state.row = state.col = -1; }
};

std::string shown(const std::string& bytes) {
  std::string out;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == 0x1b) {
      out += "\\E";
    } else if (c < 0x20) {
      out += "^";
      out += static_cast<char>(c + 0x40);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct Case {
  const char* name;
  const char* term;
  Grid before;
  Grid after;
  std::string bytes;  // what the diff sends, the cursor hidden in both frames
};

TEST(FrameDiff, BeforeAndAfterGridsGiveTheseBytes) {
  const std::vector<Case> cases = {
      {"nothing changed: nothing sent", "xterm-256color",
       grid(10, {{"status", status}, {"abc", blue}, {"", blue}}),
       grid(10, {{"status", status}, {"abc", blue}, {"", blue}}), ""},
      {"one cell: a move and the cell; the colour is already in force", "xterm-256color",
       grid(10, {{"status", status}, {"abc", blue}, {"", blue}}),
       grid(10, {{"status", status}, {"abX", blue}, {"", blue}}), "\x1b[2;3HX"},
      {"a short gap of right cells in the same look is printed over", "xterm-256color",
       grid(10, {{"status", status}, {"abcdef", blue}, {"", blue}}),
       grid(10, {{"status", status}, {"XbcdYf", blue}, {"", blue}}), "\x1b[2;1HXbcdY"},
      {"another colour: only the part that changes", "xterm-256color",
       grid(10, {{"status", status}, {"abc", blue}, {"", blue}}),
       grid(10, {{"status", status}, {"abc", blue}, {"x", Pen{15, 1}}}),
       "\x1b[3;1H\x1b[41mx\x1b[K"},
      {"trailing blanks: one erase with back-colour erase", "xterm-256color",
       grid(10, {{"status", status}, {"abcdefgh", blue}, {"", blue}}),
       grid(10, {{"status", status}, {"ab", blue}, {"", blue}}), "\x1b[2;3H\x1b[K"},
      {"trailing blanks without back-colour erase: blanks printed", "tmux-256color",
       grid(10, {{"status", status}, {"abcdefgh", blue}, {"", blue}}),
       grid(10, {{"status", status}, {"ab", blue}, {"", blue}}), "\x1b[2;3H      "},
      {"trailing blanks in the terminal's colours: one erase without bce", "tmux-256color",
       grid(10, {{"abcdefgh", plain}, {"", plain}, {"", plain}}),
       grid(10, {{"ab", plain}, {"", plain}, {"", plain}}), "\x1b[1;3H\x1b[K"},
      {"a full row, then the next: a move, never the automatic margin", "xterm-256color",
       grid(10, {{"status", status}, {"", blue}, {"", blue}, {"", blue}}),
       grid(10, {{"status", status}, {"abcdefghij", blue}, {"k", blue}, {"", blue}}),
       "\x1b[2;1H\x1b[97mabcdefghij\r\nk"},
      {"the window scrolls by one: region, line feed, the new row", "xterm-256color",
       grid(10, {{"status", status}, {"one", blue}, {"two", blue}, {"three", blue}}),
       grid(10, {{"status", status}, {"two", blue}, {"three", blue}, {"four", blue}}),
       "\x1b[2;4r\x1b[4;1H\nfour"},
      {"the window scrolls by two without bce: new rows painted", "tmux-256color",
       grid(6, {{"st", status}, {"1", blue}, {"2", blue}, {"3", blue}, {"4", blue}}),
       grid(6, {{"st", status}, {"3", blue}, {"4", blue}, {"5", blue}, {"6", blue}}),
       "\x1b[2;5r\x1b[5;1H\n5     \r\n6     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s{caps_of(c.term), {}};
    s.send(c.before);
    s.forget_cursor();
    EXPECT_EQ(shown(s.send(c.after)), shown(c.bytes));
    // What the diff believes the terminal shows is the grid it was given.
    for (int r = 0; r < c.after.rows(); ++r) EXPECT_TRUE(s.state.screen.row_equal(r, c.after, r));
  }
}

// A scrolling region once set is kept: the next scroll is a line feed and the new text, as the
// line carried it, and the partial bottom row is finished where the cursor already is.
TEST(FrameDiff, AScrollingWindowCostsWhatTheLineCarried) {
  Session s{caps_of("xterm-256color"), {}};
  s.send(grid(12, {{"status", status}, {"a", blue}, {"b", blue}, {"c", blue}, {"L1 te", blue}}), 4,
         5);
  EXPECT_EQ(
      shown(s.send(
          grid(12, {{"status", status}, {"b", blue}, {"c", blue}, {"L1 text", blue}, {"L2", blue}}),
          4, 2)),
      shown("xt\x1b[2;5r\x1b[5;1H\nL2"));
  EXPECT_EQ(shown(s.send(grid(12, {{"status", status},
                                   {"c", blue},
                                   {"L1 text", blue},
                                   {"L2 more", blue},
                                   {"L3", blue}}),
                         4, 2)),
            shown(" more\n\rL3"));
}

// Below the scrolling region the cursor is moved by address: a step down from the region's
// bottom row would stop at its margin.
TEST(FrameDiff, NoStepAcrossTheMarginOfTheRegion) {
  Session s{caps_of("xterm-256color"), {}};
  s.send(grid(10, {{"status", status}, {"a", blue}, {"b", blue}, {"c", blue}, {"", blue}}), 4, 0);
  s.send(grid(10, {{"status", status}, {"b", blue}, {"c", blue}, {"d", blue}, {"", blue}}), 4, 0);
  // The region is rows 2 to 4 now; row 4 changes, then row 5 below it.
  EXPECT_EQ(shown(s.send(
                grid(10, {{"status", status}, {"b", blue}, {"c", blue}, {"dX", blue}, {"e", blue}}),
                4, 1)),
            shown("\x1b[4;2HX\x1b[5;1He"));
}

TEST(FrameDiff, ColoursAndAttributesAreSetOnlyWhenTheyChange) {
  Session s{caps_of("xterm-256color"), {}};
  const Pen bold_yellow{11, 4, true};
  Grid g = grid(8, {{"", blue}});
  s.send(g);
  s.forget_cursor();
  g.put_text(0, 0, "ab", bold_yellow);
  g.put_text(0, 2, "cd", bold_yellow);
  g.put_text(0, 4, "e", blue);
  // bold on, then yellow; back to plain text needs the attribute off (sgr0) and the colours again.
  EXPECT_EQ(shown(s.send(g)), shown("\x1b[1;1H\x1b[1m\x1b[93mabcd\x1b(B\x1b[m\x1b[97m\x1b[44me"));
  EXPECT_EQ(s.send(g), "");
}

// xterm and its kin (XT, or TERM of the xterm family: VTE's and kitty's too) are asked to send
// ESC for Meta and Alt, and keep their title on the title stack; both are given back. Other
// terminals are sent neither.
TEST(TerminalCaps, XtermAndItsKinSendEscForAltAndGetTheirTitleBack) {
  const std::string take = "\x1b[?1036s\x1b[?1039s\x1b[?1036h\x1b[?1039h\x1b[22;0t";
  const std::string give_back = "\x1b[?1036l\x1b[?1039l\x1b[?1036r\x1b[?1039r\x1b[23;0t";
  for (const char* term :
       {"xterm-256color", "xterm", "vte-256color", "xterm-kitty", "st-256color"}) {
    SCOPED_TRACE(term);
    const host::TerminalCaps caps = caps_of(term);
    EXPECT_EQ(caps.take, take);
    EXPECT_EQ(caps.give_back, give_back);
    EXPECT_TRUE(caps.shows_status_line());
  }
  for (const char* term : {"linux", "tmux-256color", "screen", "rxvt-unicode"}) {
    SCOPED_TRACE(term);
    const host::TerminalCaps caps = caps_of(term);
    EXPECT_EQ(caps.take, "");
    EXPECT_EQ(caps.give_back, "");
  }
  // Where the entry names a status line, its own strings stay.
  EXPECT_EQ(caps_of("st-256color").tsl, "\x1b]0;");
  EXPECT_EQ(caps_of("xterm-256color").tsl, "\x1b]2;");
}

TEST(FrameDiff, CursorStatusLineAndTheBottomRightCell) {
  // The status line where terminfo has one (tmux: its pane title), set only when it changes.
  Session tmux{caps_of("tmux-256color"), {}};
  Frame f;
  f.grid = grid(4, {{"", plain}, {"", plain}});
  f.status = "COM2: not wired";
  std::string out;
  host::diff_frame(f, tmux.caps, tmux.state, out);
  EXPECT_NE(out.find("\x1b]0;COM2: not wired\x07"), std::string::npos) << shown(out);
  out.clear();
  host::diff_frame(f, tmux.caps, tmux.state, out);
  EXPECT_EQ(out.find("\x1b]0;"), std::string::npos) << shown(out);
  // xterm-256color names no status line, but xterm and its kin take a window title by OSC 2.
  Session xterm{caps_of("xterm-256color"), {}};
  out.clear();
  host::diff_frame(f, xterm.caps, xterm.state, out);
  EXPECT_NE(out.find("\x1b]2;COM2: not wired\x07"), std::string::npos) << shown(out);
  // The Linux console has neither: nothing of it is sent.
  Session linux_console{caps_of("linux"), {}};
  out.clear();
  host::diff_frame(f, linux_console.caps, linux_console.state, out);
  EXPECT_EQ(out.find("\x1b]"), std::string::npos) << shown(out);

  // The cursor: hidden, then shown where asked; the bottom-right cell is printed (xenl: no
  // scroll) and the cursor is placed again after it.
  Grid g = grid(4, {{"", plain}, {"", plain}});
  xterm.send(g);
  xterm.forget_cursor();
  g.put_text(1, 3, "Z", plain);
  EXPECT_EQ(shown(xterm.send(g, 0, 1)), shown("\x1b[2;4HZ\x1b[1;2H\x1b[?12l\x1b[?25h"));
}

// A small terminal to replay the diff's bytes in: text, the cursor, the automatic margin (with
// or without xenl's deferred wrap) and the SGR look of each cell printed. Enough of ECMA-48 for
// the strings of the terminals below; other sequences are skipped.
class Replayed {
 public:
  struct Look {
    bool bold = false, reverse = false, blink = false;
    int fg = -1, bg = -1;
    friend bool operator==(const Look&, const Look&) = default;
  };
  Replayed(int rows, int cols, bool xenl)
      : rows_(rows),
        cols_(cols),
        xenl_(xenl),
        text_(static_cast<std::size_t>(rows), std::string(static_cast<std::size_t>(cols), ' ')),
        looks_(static_cast<std::size_t>(rows), std::vector<Look>(static_cast<std::size_t>(cols))) {}

  void feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char b = bytes[i];
      if (b == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        std::size_t end = i + 2;
        while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
        csi(bytes.substr(i + 2, end - i - 2), end < bytes.size() ? bytes[end] : 0);
        i = end;
      } else if (b == '\x1b') {
        // A character set (ASCII), or a two-byte escape.
        i += i + 1 < bytes.size() && bytes[i + 1] == '(' ? 2u : 1u;
      } else if (b == '\r') {
        col_ = 0, pending_ = false;
      } else if (b == '\n') {
        line_feed();
      } else if (b == '\b') {
        col_ = std::max(0, col_ - 1), pending_ = false;
      } else if (static_cast<unsigned char>(b) >= 0x20) {
        print(b);
      }
    }
  }
  const std::string& row(int r) const { return text_[static_cast<std::size_t>(r)]; }
  Look look(int r, int c) const {
    return looks_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
  }
  int scrolled() const { return scrolled_; }

 private:
  void print(char ch) {
    if (pending_) {
      col_ = 0, pending_ = false;
      line_feed();
    }
    text_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(col_)] = ch;
    looks_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(col_)] = pen_;
    if (++col_ < cols_) return;
    col_ = cols_ - 1;
    if (xenl_) {
      pending_ = true;
    } else {
      col_ = 0;
      line_feed();
    }
  }
  void line_feed() {
    pending_ = false;
    if (row_ < rows_ - 1) {
      ++row_;
      return;
    }
    ++scrolled_;
    text_.erase(text_.begin());
    text_.emplace_back(static_cast<std::size_t>(cols_), ' ');
  }
  void csi(const std::string& params, char final_byte) {
    std::vector<int> p;
    std::string number;
    for (char c : params + ';') {
      if (c >= '0' && c <= '9') {
        number += c;
      } else if (c == ';') {
        p.push_back(number.empty() ? -1 : std::stoi(number));
        number.clear();
      }
    }
    if (!params.empty() && params[0] == '?') return;  // modes: nothing on the screen
    auto arg = [&](std::size_t k, int fallback) {
      return k < p.size() && p[k] > 0 ? p[k] : fallback;
    };
    pending_ = pending_ && final_byte == 'm';
    switch (final_byte) {
      case 'H':
        row_ = arg(0, 1) - 1, col_ = arg(1, 1) - 1;
        break;
      case 'A':
        row_ = std::max(0, row_ - arg(0, 1));
        break;
      case 'B':
        row_ = std::min(rows_ - 1, row_ + arg(0, 1));
        break;
      case 'G':
        col_ = arg(0, 1) - 1;
        break;
      case 'J':
        for (int r = row_ + 1; r < rows_; ++r)
          text_[static_cast<std::size_t>(r)].assign(static_cast<std::size_t>(cols_), ' ');
        [[fallthrough]];
      case 'K':
        for (int c = col_; c < cols_; ++c)
          text_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(c)] = ' ';
        break;
      case 'm':
        sgr(p);
        break;
      default:
        break;
    }
  }
  void sgr(const std::vector<int>& p) {
    for (std::size_t k = 0; k < p.size(); ++k) {
      const int v = p[k] < 0 ? 0 : p[k];
      if (v == 0) pen_ = Look{};
      if (v == 1) pen_.bold = true;
      if (v == 5) pen_.blink = true;
      if (v == 7) pen_.reverse = true;
      if (v == 22) pen_.bold = false;
      if (v == 25) pen_.blink = false;
      if (v == 27) pen_.reverse = false;
      if (v >= 30 && v <= 37) pen_.fg = v - 30;
      if (v >= 40 && v <= 47) pen_.bg = v - 40;
      if (v >= 90 && v <= 97) pen_.fg = v - 90 + 8;
      if (v >= 100 && v <= 107) pen_.bg = v - 100 + 8;
      if (v == 39) pen_.fg = -1;
      if (v == 49) pen_.bg = -1;
      if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
        (v == 38 ? pen_.fg : pen_.bg) = p[k + 2];
        k += 2;
      }
    }
  }

  int rows_, cols_;
  bool xenl_;
  std::vector<std::string> text_;
  std::vector<std::vector<Look>> looks_;
  int row_ = 0, col_ = 0;
  bool pending_ = false;
  int scrolled_ = 0;
  Look pen_{};
};

// Every change of bold, reverse and blink, each way, with colours kept or given back to the
// terminal's own: the cell shows exactly the look asked for (an attribute that goes off while
// others stay needs a full reset, never the colours-only one).
TEST(FrameDiff, EveryChangeOfLookEndsInTheLookAskedFor) {
  auto pen = [](int attrs, bool coloured) {
    Pen p = coloured ? Pen{3, 4} : plain;
    p.bold = (attrs & 1) != 0;
    p.reverse = (attrs & 2) != 0;
    p.blink = (attrs & 4) != 0;
    return p;
  };
  for (const char* term : {"xterm-256color", "linux"}) {
    for (int from = 0; from < 16; ++from) {
      for (int to = 0; to < 16; ++to) {
        const Pen a = pen(from & 7, from >= 8), b = pen(to & 7, to >= 8);
        SCOPED_TRACE(std::string(term) + " from " + std::to_string(from) + " to " +
                     std::to_string(to));
        Session s{caps_of(term), {}};
        Replayed screen(2, 4, true);
        Grid g = grid(4, {{"", plain}, {"", plain}});
        g.put_text(0, 0, "a", a);
        screen.feed(s.send(g));
        g.put_text(0, 0, "b", b);
        screen.feed(s.send(g));
        ASSERT_EQ(screen.row(0)[0], 'b');
        EXPECT_EQ(screen.look(0, 0), (Replayed::Look{b.bold, b.reverse, b.blink, b.fg, b.bg}));
      }
    }
  }
}

// On a terminal whose automatic margin wraps at once (am without xenl), a row printed to its
// last column leaves the cursor at the start of the next one: rows printed whole, one after the
// other and in any order, each land on their own row, and the screen never scrolls.
TEST(FrameDiff, FullRowsOnATerminalThatWrapsAtOnce) {
  const TerminalCaps caps = caps_of("ansi");
  ASSERT_TRUE(caps.am && !caps.xenl) << "ansi: automatic margins, no xenl";
  Session s{caps, {}};
  Replayed screen(4, 10, false);
  const std::vector<std::vector<std::pair<std::string, Pen>>> frames = {
      {{"abcdefghij", plain}, {"k", plain}, {"", plain}, {"", plain}},
      {{"abcdefghij", plain}, {"klmnopqrst", plain}, {"uvwxyz0123", plain}, {"45", plain}},
      {{"ABCDEFGHIJ", plain}, {"klmnopqrsT", plain}, {"Uvwxyz0123", plain}, {"45678", plain}},
      {{"ABCDEFGHIJ", plain}, {"K", plain}, {"UVWXYZ0129", plain}, {"456789ABCD", plain}},
  };
  for (std::size_t f = 0; f < frames.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const Grid g = grid(10, frames[f]);
    screen.feed(s.send(g, f % 2 == 0 ? 3 : -1, 0));
    EXPECT_EQ(screen.scrolled(), 0);
    for (int r = 0; r < 4; ++r) {
      std::string want(10, ' ');
      for (int c = 0; c < 10; ++c)
        want[static_cast<std::size_t>(c)] = static_cast<char>(g.at(r, c).ch);
      if (r == 3) want[9] = screen.row(3)[9];  // the bottom-right cell is left as it was
      EXPECT_EQ(screen.row(r), want) << "row " << r;
    }
  }
}

// The cursor on the top row of the scrolling region, the next change one row above it: a step
// up would stop at the margin, so the move is an address.
TEST(FrameDiff, NoStepUpFromTheTopMarginOfTheRegion) {
  Session s{caps_of("xterm-256color"), {}};
  s.send(grid(10, {{"status", status}, {"one", blue}, {"two", blue}, {"three", blue}}));
  // The window scrolls (the region becomes rows 2 to 4); the cursor goes to the region's top row.
  s.send(grid(10, {{"status", status}, {"two", blue}, {"three", blue}, {"four", blue}}), 1, 0);
  ASSERT_EQ(s.state.region_top, 1);
  EXPECT_EQ(
      shown(s.send(grid(10, {{"Xtatus", status}, {"two", blue}, {"three", blue}, {"four", blue}}))),
      shown("\x1b[1;1H\x1b[30m\x1b[47mX\x1b[?25l"));
}

TEST(FrameDiff, FirstFrameAndAForgottenTerminalClearFirst) {
  Session s{caps_of("vt100"), {}};
  const Grid g = grid(4, {{"ab", plain}});
  const std::string first = s.send(g);
  // vt100's strings carry padding for slow terminals: never sent as text.
  EXPECT_EQ(first.find("$<"), std::string::npos) << shown(first);
  EXPECT_NE(first.find("\x1b[H\x1b[J"), std::string::npos) << shown(first);
  EXPECT_EQ(s.send(g), "");
  s.state.forget();
  EXPECT_NE(s.send(g).find("\x1b[H\x1b[J"), std::string::npos);
}

TEST(TerminalCaps, DumbTerminalsCannotAddressTheCursor) {
  for (const char* term : {"dumb"}) {
    SCOPED_TRACE(term);
    EXPECT_FALSE(caps_of(term).can_address());
  }
  for (const char* term : {"xterm-256color", "tmux-256color", "linux", "vt100"}) {
    SCOPED_TRACE(term);
    EXPECT_TRUE(caps_of(term).can_address());
  }
  std::string error;
  EXPECT_FALSE(host::caps_for("no-such-terminal-here", error).has_value());
  EXPECT_NE(error.find("no-such-terminal-here"), std::string::npos);
}

}  // namespace
