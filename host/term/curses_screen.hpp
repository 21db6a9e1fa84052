// The user's terminal as ncursesw sets it up: taken (alternate screen, raw, no echo, no newline
// translation, keypad mode) when constructed, given back exactly as it was
// when destroyed. A fatal signal in between finds the reset sequence and the saved termios armed
// in SignalGuard. curses takes and gives back the terminal and reads its entry (the key source
// reads and decodes its keys itself: key_decoder.hpp); the frames are the renderer's own
// (frame_diff.hpp), written with this terminal's capability strings.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

#include "host/term/key_decoder.hpp"
#include "host/term/screen_layout.hpp"
#include "host/term/terminal_caps.hpp"

namespace host {

class CursesScreen {
 public:
  CursesScreen();
  ~CursesScreen();
  CursesScreen(const CursesScreen&) = delete;
  CursesScreen& operator=(const CursesScreen&) = delete;

  bool unicode() const { return unicode_; }
  ColorScheme scheme() const { return scheme_; }
  const TerminalCaps& caps() const { return caps_; }
  int rows() const;
  int cols() const;
  // After SIGWINCH: the terminal's new size, from the tty.
  void resize_from_terminal();
  // Gives the terminal back for a stop (as on exit, but the screen is kept), and takes it again
  // afterwards: the next refresh repaints everything.
  void suspend();
  void resume();
  void beep();
  // The key decoder for this terminal: its entry's key strings and the locale's characters.
  KeyDecoder key_decoder() const;

 private:
  // What leaves the terminal as dorva found it: the whole screen scrolling again, no status
  // line, attributes off, the cursor shown; then curses' own (out of the alternate screen,
  // keypad mode off).
  std::string give_back() const;
  void arm_rescue();
  termios saved_{};
  TerminalCaps caps_;
  bool unicode_ = false;
  ColorScheme scheme_ = ColorScheme::mono;
  void* screen_ = nullptr;  // SCREEN*
};

// True when TERM names a terminal that terminfo knows and that can show a full screen (cursor
// addressing and clearing); `error` says why not.
bool terminal_known(std::string& error);

}  // namespace host
