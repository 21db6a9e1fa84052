#include "host/term/curses_screen.hpp"

#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <array>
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
}

std::string CursesScreen::give_back() const {
  std::string reset = full_screen_region(caps_, LINES);
  if (caps_.shows_status_line()) reset += expand(string_cap("dsl"));
  return reset + caps_.sgr0 + caps_.cnorm;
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
  // line) again, whatever the terminal showed while stopped.
  resize_from_terminal();
  clearok(curscr, TRUE);
  refresh();
  send_frame(STDOUT_FILENO, expand(string_cap("smkx")));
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
      const std::string sequence = string_cap(name.c_str());
      if (sequence.empty()) continue;
      const int code = key_defined(sequence.c_str());
      if (code > 0) keys.emplace(code, NamedKey{key, mod});
    }
  return keys;
}

KeypadDecoder CursesScreen::keypad_decoder() const {
  std::vector<int> codes;
  for (int code = KEY_MIN; code <= KEY_MAX; ++code) codes.push_back(code);
  for (const auto& [code, key] : extended_keys()) codes.push_back(code);
  std::vector<KeyString> keys;
  for (const int code : codes)
    for (int nth = 0;; ++nth) {
      char* bound = keybound(code, nth);  // allocated for the caller
      if (bound == nullptr) break;
      keys.push_back({bound, code});
      std::free(bound);
    }
  return KeypadDecoder(std::move(keys), MB_CUR_MAX > 1);
}

}  // namespace host
