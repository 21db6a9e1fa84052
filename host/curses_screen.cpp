#include "host/curses_screen.hpp"

#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "host/signals.hpp"

namespace host {

namespace {

std::string capability(const char* name) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  return s;
}

}  // namespace

bool terminal_known(std::string& error) {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    error = "TERM is not set";
    return false;
  }
  int status = 0;
  if (setupterm(term, STDOUT_FILENO, &status) != OK || status != 1) {
    error = std::string("TERM=") + term + " names no terminal known to terminfo";
    return false;
  }
  del_curterm(cur_term);
  return true;
}

CursesScreen::CursesScreen() {
  if (tcgetattr(STDIN_FILENO, &saved_) != 0) throw std::runtime_error("tcgetattr on stdin failed");
  unicode_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) throw std::runtime_error("the terminal cannot be set up");
  screen_ = screen;
  // Leaving: out of the alternate screen, attributes off, cursor shown, keypad mode off.
  SignalGuard::arm_terminal_rescue(
      saved_, capability("rmcup") + capability("sgr0") + capability("cnorm") + capability("rmkx"));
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
  set_escdelay(25);
  set_up_colors();
  erase();
  refresh();
}

CursesScreen::~CursesScreen() {
  endwin();
  delscreen(static_cast<SCREEN*>(screen_));
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  SignalGuard::disarm_terminal_rescue();
}

void CursesScreen::set_up_colors() {
  if (!has_colors() || start_color() != OK) {
    scheme_ = ColorScheme::mono;
    return;
  }
  scheme_ = scheme_for({COLORS, COLOR_PAIRS});
  if (scheme_ == ColorScheme::mono) return;
  // With sixteen colours no cell is drawn in pair 0 (the plain look has its own pair), so pair 0
  // can be the terminal's own colours: what a terminal without back-colour erase fills a
  // scrolled-in row with. Curses then lets the terminal scroll without painting every new row
  // blank first. Where it cannot (no default colours), pair 0 stays light grey on black.
  if (scheme_ == ColorScheme::sixteen) use_default_colors();
  const int foregrounds = scheme_ == ColorScheme::sixteen ? 16 : 8;
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < foregrounds; ++fg) {
      const short pair = pair_for(fg, bg, scheme_);
      if (pair != 0) init_pair(pair, curses_color(fg), curses_color(bg));
    }
}

int CursesScreen::rows() const {
  return LINES;
}
int CursesScreen::cols() const {
  return COLS;
}

void CursesScreen::resize_from_terminal() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
    resizeterm(size.ws_row, size.ws_col);
}

void CursesScreen::suspend() {
  endwin();
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

void CursesScreen::resume() {
  // endwin() left program mode; the next refresh enters it again, and clearok makes that refresh
  // draw every cell, whatever the terminal showed while stopped.
  resize_from_terminal();
  clearok(curscr, TRUE);
}

void CursesScreen::beep() {
  ::beep();
}

ExtendedKeys CursesScreen::extended_keys() const {
  // xterm's modified cursor and editing keys: kUP5 is Ctrl-Up, kLFT3 Alt-Left, and so on.
  static constexpr std::array<std::pair<const char*, pc::Key>, 10> bases{{
      {"kUP", pc::Key::up},
      {"kDN", pc::Key::down},
      {"kLFT", pc::Key::left},
      {"kRIT", pc::Key::right},
      {"kHOM", pc::Key::home},
      {"kEND", pc::Key::end},
      {"kPRV", pc::Key::page_up},
      {"kNXT", pc::Key::page_down},
      {"kIC", pc::Key::insert},
      {"kDC", pc::Key::del},
  }};
  // Suffix = 1 + modifier bits (1 Shift, 2 Alt, 4 Ctrl); the PC keeps one modifier, Ctrl first.
  static constexpr std::array<std::pair<int, pc::Mod>, 6> suffixes{{
      {2, pc::Mod::shift},
      {3, pc::Mod::alt},
      {4, pc::Mod::alt},
      {5, pc::Mod::ctrl},
      {6, pc::Mod::ctrl},
      {7, pc::Mod::ctrl},
  }};
  ExtendedKeys keys;
  for (const auto& [base, key] : bases)
    for (const auto& [suffix, mod] : suffixes) {
      const std::string name = base + std::to_string(suffix);
      const std::string sequence = capability(name.c_str());
      if (sequence.empty()) continue;
      const int code = key_defined(sequence.c_str());
      if (code > 0) keys.emplace(code, NamedKey{key, mod});
    }
  return keys;
}

}  // namespace host
