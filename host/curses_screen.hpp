// The user's terminal as ncursesw drives it: taken (alternate screen, raw, no echo, no newline
// translation, keypad decoding, ESC alone after 25 ms) when constructed, given back exactly as it
// was when destroyed. A fatal signal in between finds the reset sequence and the saved termios
// armed in SignalGuard.
#pragma once

#include <termios.h>

#include <string>

#include "host/key_decoder.hpp"
#include "host/screen_layout.hpp"

namespace host {

class CursesScreen {
 public:
  CursesScreen();
  ~CursesScreen();
  CursesScreen(const CursesScreen&) = delete;
  CursesScreen& operator=(const CursesScreen&) = delete;

  bool unicode() const { return unicode_; }
  ColorScheme scheme() const { return scheme_; }
  int rows() const;
  int cols() const;
  // After SIGWINCH: the terminal's new size, from the tty.
  void resize_from_terminal();
  // Gives the terminal back for a stop (as on exit, but the screen is kept), and takes it again
  // afterwards: the next refresh repaints everything.
  void suspend();
  void resume();
  void beep();
  // The run-time key codes of the modified cursor keys this terminal's terminfo names.
  ExtendedKeys extended_keys() const;

 private:
  void set_up_colors();
  termios saved_{};
  bool unicode_ = false;
  ColorScheme scheme_ = ColorScheme::mono;
  void* screen_ = nullptr;  // SCREEN*
};

// True when TERM names a terminal that terminfo knows; `error` says why not.
bool terminal_known(std::string& error);

}  // namespace host
