// The frame diff on its own: grids before and after, the terminal's capabilities from its real
// terminfo entry, and the bytes that must go out. No terminal and no curses screen.
#include "host/term/frame_diff.hpp"

#include <gtest/gtest.h>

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
  // xterm-256color names no status line: nothing of it is sent.
  Session xterm{caps_of("xterm-256color"), {}};
  out.clear();
  host::diff_frame(f, xterm.caps, xterm.state, out);
  EXPECT_EQ(out.find("\x1b]"), std::string::npos) << shown(out);

  // The cursor: hidden, then shown where asked; the bottom-right cell is printed (xenl: no
  // scroll) and the cursor is placed again after it.
  Grid g = grid(4, {{"", plain}, {"", plain}});
  xterm.send(g);
  xterm.forget_cursor();
  g.put_text(1, 3, "Z", plain);
  EXPECT_EQ(shown(xterm.send(g, 0, 1)), shown("\x1b[2;4HZ\x1b[1;2H\x1b[?12l\x1b[?25h"));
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
