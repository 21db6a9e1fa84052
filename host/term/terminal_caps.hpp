// What the user's terminal can do, as its terminfo entry says: the strings the renderer sends
// (all of them terminfo's own, expanded with tiparm, never written by hand) and the flags that
// decide what a frame may rely on (back-colour erase, automatic margins, a status line).
//
// A TerminalCaps is plain data: the frame diff (frame_diff.hpp) reads it, and tests build one
// from any terminfo entry without a terminal (caps_for).
#pragma once

#include <optional>
#include <string>

namespace host {

struct TerminalCaps {
  // Empty where the terminal has none. Those with parameters (cup, csr, indn, dl, hpa, cud,
  // setaf, setab) as terminfo gives them, for expand(); the others ready to send.
  std::string cup, clear, el, csr, ind, indn, dl, hpa, cr, cuu1, cud;
  std::string sgr0, bold, rev, blink, setaf, setab, op;
  std::string civis, cnorm, bel;
  std::string tsl, fsl;  // the status line (or window title) and its end
  int colors = 0;
  bool bce = false;   // erasing and scrolling fill with the current background colour
  bool am = false;    // printing in the last column moves to the next line
  bool xenl = false;  // ... only with the next character printed
  bool hs = false;    // has a status line

  // The least a full-screen frame needs: cursor addressing and clearing.
  bool can_address() const { return !cup.empty() && !clear.empty(); }
  bool shows_status_line() const { return hs && !tsl.empty() && !fsl.empty(); }
};

// The terminal curses set up (after newterm or setupterm).
TerminalCaps caps_of_current_terminal();

// The terminfo entry `term`, looked up without a terminal and without disturbing the one in use;
// nothing (and `error` set) when terminfo does not know it.
std::optional<TerminalCaps> caps_for(const std::string& term, std::string& error);

// A capability string with its parameters filled in (terminfo's %-language).
std::string expand(const std::string& cap);
std::string expand(const std::string& cap, int p1);
std::string expand(const std::string& cap, int p1, int p2);

}  // namespace host
