// What the user's terminal can do, as its terminfo entry says: the strings the renderer sends
// (terminfo's own, expanded with tiparm) and the flags that decide what a frame may rely on
// (back-colour erase, automatic margins, a status line). Only for xterm and its kin (terminfo's
// XT flag, or a TERM of the xterm family), which set their window title by OSC 2 whether the
// entry names a status line or not (xterm-256color names none), are the title and the modes of
// `take` written here.
//
// A TerminalCaps is plain data: the frame diff (frame_diff.hpp) reads it, and tests build one
// from any terminfo entry without a terminal (caps_for).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/term/key_table.hpp"

namespace host {

// The terminal's moves to a cell (cup), to a column (hpa) and down a row (cud), each expanded when
// first asked for and kept: a frame makes many, and expanding one takes longer than printing a row.
// A row keeps the columns it was addressed at (a few: where its changes begin).
class MoveStrings {
 public:
  const std::string& address(const std::string& cup, int row, int col);
  const std::string& column(const std::string& hpa, int col);
  const std::string& down_one(const std::string& cr, const std::string& cud);

 private:
  std::string down_one_;              // cr and cud of one row; empty: not expanded yet
  std::vector<std::string> columns_;  // by column; empty: not expanded yet
  std::vector<std::vector<std::pair<int, std::string>>> addresses_;  // by row: column, move
};

struct TerminalCaps {
  // Empty where the terminal has none. Those with parameters (cup, csr, indn, dl, hpa, cud,
  // setaf, setab) as terminfo gives them, for expand(); the others ready to send.
  std::string cup, clear, el, csr, ind, indn, dl, hpa, cr, cuu1, cud;
  std::string sgr0, bold, rev, blink, setaf, setab, op;
  std::string civis, cnorm, bel;
  std::string tsl, fsl;  // the status line (or window title) and its end
  // Sent once the terminal is taken, and before it is given back: in xterm and its kin, Meta and
  // Alt sending ESC before the key (modes 1036 and 1039, their state saved first and restored
  // after; a stock xterm sends Alt-n as the UTF-8 of "î") and the window title pushed on the
  // title stack and popped again.
  std::string take, give_back;
  int colors = 0;
  bool bce = false;   // erasing and scrolling fill with the current background colour
  bool am = false;    // printing in the last column moves to the next line
  bool xenl = false;  // ... only with the next character printed
  bool hs = false;    // has a status line

  // The least a full-screen frame needs: cursor addressing and clearing.
  bool can_address() const { return !cup.empty() && !clear.empty(); }
  bool shows_status_line() const { return hs && !tsl.empty() && !fsl.empty(); }

  // cup and hpa expanded, for as long as this lives (the strings above do not change).
  const std::string& address(int row, int col) const { return moves_.address(cup, row, col); }
  const std::string& column(int col) const { return moves_.column(hpa, col); }
  // To the start of the next row (cr, then cud of one row).
  const std::string& down_one() const { return moves_.down_one(cr, cud); }

 private:
  mutable MoveStrings moves_;  // a cache of what the strings above give: no state of its own
};

// The terminal curses set up (after newterm or setupterm).
TerminalCaps caps_of_current_terminal();
// One string capability of the current terminal ("" where terminfo has none).
std::string string_cap(const char* name);

// Every key capability (k*) of the current terminal, standard and extended, that it defines.
std::vector<Capability> key_capabilities();
// The same of the terminfo entry `term`, as caps_for looks it up; nothing when unknown.
std::optional<std::vector<Capability>> key_capabilities_for(const std::string& term);

// The terminfo entry `term`, looked up without a terminal and without disturbing the one in use;
// nothing (and `error` set) when terminfo does not know it.
std::optional<TerminalCaps> caps_for(const std::string& term, std::string& error);

// A capability string with its parameters filled in (terminfo's %-language).
std::string expand(const std::string& cap);
std::string expand(const std::string& cap, int p1);
std::string expand(const std::string& cap, int p1, int p2);

}  // namespace host
