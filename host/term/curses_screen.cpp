#include "host/term/curses_screen.hpp"

#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "host/loop/signals.hpp"
#include "host/term/frame_diff.hpp"
#include "host/term/frame_output.hpp"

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

CursesScreen::CursesScreen() {
  if (tcgetattr(STDIN_FILENO, &saved_) != 0) throw std::runtime_error("tcgetattr on stdin failed");
  unicode_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) throw std::runtime_error("the terminal cannot be set up");
  screen_ = screen;
  caps_ = caps_of_current_terminal();
  scheme_ = scheme_for(caps_.colors);
  arm_rescue();
  raw();  // Ctrl-C, Ctrl-Z, Ctrl-S, Ctrl-Q are keys for the line
  noecho();
  nonl();  // Enter arrives as CR
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  // A frame goes out whole: no look for typeahead between its lines, which costs a poll() each
  // and splits the frame into many writes.
  typeahead(-1);
  erase();
  refresh();
  send_frame(STDOUT_FILENO, caps_.take);
}

std::string CursesScreen::give_back() const {
  std::string reset = full_screen_region(caps_, LINES);
  if (caps_.shows_status_line()) reset += expand(string_cap("dsl"));
  return reset + caps_.sgr0 + caps_.cnorm + caps_.give_back;
}

void CursesScreen::arm_rescue() {
  SignalGuard::arm_terminal_rescue(
      saved_, give_back() + expand(string_cap("rmcup")) + expand(string_cap("rmkx")));
}

CursesScreen::~CursesScreen() {
  send_frame(STDOUT_FILENO, give_back());
  endwin();
  delscreen(static_cast<SCREEN*>(screen_));
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  SignalGuard::disarm_terminal_rescue();
}

int CursesScreen::rows() const {
  return LINES;
}
int CursesScreen::cols() const {
  return COLS;
}

void CursesScreen::resize_from_terminal() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
    // Curses draws nothing of ours: left touched, the next key read would refresh stdscr and
    // write a clear screen to the terminal on its own, blocking when the terminal is full.
    untouchwin(stdscr);
    arm_rescue();  // the scrolling region to give back spans the new height
  }
}

void CursesScreen::suspend() {
  send_frame(STDOUT_FILENO, give_back());
  endwin();
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

void CursesScreen::resume() {
  // endwin() left program mode; a refresh enters it again (the terminal's settings, the alternate
  // screen), but not keypad mode, which curses believes still on: sent here. The renderer, told
  // to, then draws every cell and sets the rest (the scrolling region, the cursor, the status
  // line) again, whatever the terminal showed while stopped. Meta's ESC and the title's push,
  // given back at the stop, are taken again.
  resize_from_terminal();
  clearok(curscr, TRUE);
  refresh();
  send_frame(STDOUT_FILENO, expand(string_cap("smkx")) + caps_.take);
}

void CursesScreen::beep() {
  ::beep();
}

KeyDecoder CursesScreen::key_decoder() const {
  return KeyDecoder(key_table(key_capabilities()), MB_CUR_MAX > 1);
}

}  // namespace host
