#include "host/term/curses_screen.hpp"

#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "host/loop/signals.hpp"
#include "host/term/frame_diff.hpp"

namespace host {

bool terminal_known(std::string& error) {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    error = "TERM is not set";
    return false;
  }
  const std::optional<TerminalCaps> caps = caps_for(term, error);
  if (!caps) return false;
  if (!caps->can_address()) {
    error = std::string("TERM=") + term +
            " cannot show a full screen: terminfo gives it no cursor addressing (cup) or no "
            "clearing (clear)";
    return false;
  }
  return true;
}

CursesScreen::CursesScreen(PollSet* polls) : output_(STDOUT_FILENO, polls) {
  if (tcgetattr(STDIN_FILENO, &saved_) != 0) throw std::runtime_error("tcgetattr on stdin failed");
  unicode_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  // curses looks up the entry and binds the key strings; what it would write goes nowhere, and
  // its mode calls act on /dev/null, not on the terminal.
  curses_out_ = std::fopen("/dev/null", "we");
  if (curses_out_ == nullptr) throw std::runtime_error("/dev/null cannot be opened");
  SCREEN* screen = newterm(nullptr, curses_out_, stdin);
  if (screen == nullptr) {
    std::fclose(curses_out_);
    throw std::runtime_error("the terminal cannot be set up");
  }
  screen_ = screen;
  caps_ = caps_of_current_terminal();
  scheme_ = scheme_for(caps_.colors);
  // The size curses found (LINES and COLUMNS, or the entry's) until the terminal says its own.
  rows_ = LINES;
  cols_ = COLS;
  // Raw, as curses' raw(), noecho() and nonl() would set it: Ctrl-C, Ctrl-Z, Ctrl-S and Ctrl-Q are
  // keys for the line, Enter arrives as CR, and the frames' line feeds move down only.
  raw_ = saved_;
  raw_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
  raw_.c_iflag &= ~static_cast<tcflag_t>(IXON | BRKINT | PARMRK | ICRNL | INLCR | IGNCR);
  raw_.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  raw_.c_cc[VMIN] = 1;
  raw_.c_cc[VTIME] = 0;
  take();
}

std::string CursesScreen::take_sequence() const {
  // The alternate screen and keypad mode, then what this terminal is asked besides (Meta's ESC,
  // the title's push).
  return expand(string_cap("smcup")) + expand(string_cap("smkx")) + caps_.take;
}

std::string CursesScreen::give_back_sequence() const {
  std::string reset = full_screen_region(caps_, rows_);
  if (caps_.shows_status_line()) reset += expand(string_cap("dsl"));
  reset += caps_.sgr0 + caps_.cnorm;
  // The cursor to the bottom row first, where a terminal without an alternate screen goes on.
  if (!caps_.cup.empty()) reset += expand(caps_.cup, rows_ - 1, 0);
  // Meta's ESC and the title, asked for at the take, are given back before the screen is.
  return reset + caps_.give_back + expand(string_cap("rmcup")) + caps_.cr +
         expand(string_cap("rmkx"));
}

void CursesScreen::arm_rescue() {
  SignalGuard::arm_terminal_rescue(saved_, give_back_sequence(), output_.fd());
}

CursesScreen::~CursesScreen() {
  if (taken_) {
    output_.send(give_back_sequence());
    taken_ = false;
  }
  // After the give-back, with the user's own modes still off: every line ends in CR LF.
  std::string text;
  for (const char c : farewell_) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  output_.send(text);
  output_.settle();
  if (foreground()) restore_modes(true);  // from the background the shell has set its own
  SignalGuard::disarm_terminal_rescue();
  delscreen(static_cast<SCREEN*>(screen_));
  std::fclose(curses_out_);
}

void CursesScreen::restore_modes(bool flush_input) {
  // Never TCSADRAIN or TCSAFLUSH: they wait for the terminal to take the output, which one that
  // does not read never does. What was typed and not read is thrown away at the end only.
  if (flush_input) tcflush(STDIN_FILENO, TCIFLUSH);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

bool CursesScreen::foreground() const {
  // A terminal that is not this session's controlling one (no group to ask) knows no jobs.
  const pid_t group = tcgetpgrp(STDIN_FILENO);
  return group < 0 || group == getpgrp();
}

void CursesScreen::resize_from_terminal() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows_ = size.ws_row;
    cols_ = size.ws_col;
    if (taken_) arm_rescue();  // the scrolling region to give back spans the new height
  }
}

void CursesScreen::give_back() {
  if (!taken_) return;
  taken_ = false;
  output_.send(give_back_sequence());
  output_.settle();
  // Continued in the background, the shell has the terminal and its own modes already: setting
  // them from here would stop the program (SIGTTOU).
  if (foreground()) restore_modes(false);
  SignalGuard::disarm_terminal_rescue();
}

void CursesScreen::take() {
  tcsetattr(STDIN_FILENO, TCSANOW, &raw_);
  resize_from_terminal();
  output_.send(take_sequence());
  taken_ = true;
  arm_rescue();
}

KeyDecoder CursesScreen::key_decoder() const {
  return KeyDecoder(key_table(key_capabilities()), MB_CUR_MAX > 1);
}

}  // namespace host
