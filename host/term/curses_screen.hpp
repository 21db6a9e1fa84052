// The user's terminal, taken when constructed (raw modes, the alternate screen, keypad mode) and
// given back exactly as it was when destroyed. curses is here only for terminfo: it looks up the
// entry (the key source reads and decodes the keys itself, from the entry's key strings:
// key_decoder.hpp); it writes nothing to the terminal and sets none of its modes. Every byte
// for the terminal, the frames' and the sequences that take and give it back alike, leaves
// through the one FrameOutput here, which never blocks, and the modes are set with termios.
//
// Giving the terminal back (an end, a stop) waits for it a bounded time and then goes on
// (FrameOutput::settle): a terminal that does not read cannot hold the program. At the end what
// the user typed and the program did not read is thrown away, so a paste after ESC never reaches
// the shell. A fatal signal in between finds the give-back sequence and the saved termios armed
// in SignalGuard.
#pragma once

#include <termios.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/loop/poll_set.hpp"
#include "host/term/frame_output.hpp"
#include "host/term/key_decoder.hpp"
#include "host/term/screen_layout.hpp"
#include "host/term/terminal_caps.hpp"

namespace host {

class CursesScreen {
 public:
  // With `polls` (the live machine's), the terminal's bytes never block (frame_output.hpp);
  // without, they are written whole as they are sent.
  explicit CursesScreen(PollSet* polls = nullptr);
  ~CursesScreen();
  CursesScreen(const CursesScreen&) = delete;
  CursesScreen& operator=(const CursesScreen&) = delete;

  FrameOutput& output() { return output_; }
  bool unicode() const { return unicode_; }
  ColorScheme scheme() const { return scheme_; }
  const TerminalCaps& caps() const { return caps_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // After SIGWINCH: the terminal's new size, from the tty.
  void resize_from_terminal();

  // Whether the terminal is the program's now (taken, not given back for a stop).
  bool taken() const { return taken_; }
  // Whether this process's group is the terminal's foreground group (or the terminal controls
  // no session of ours): only then is it taken again after a stop (continued in the background,
  // a job leaves the terminal to the shell).
  bool foreground() const;
  // Gives the terminal back for a stop (as at the end, but what was typed stays for whoever
  // reads next), and takes it again afterwards: the renderer then draws every cell.
  void give_back();
  void take();
  // Text written after the terminal is given back at the end (what the program left on its
  // screen), `\n` ending each line.
  void say_at_end(std::string text) { farewell_ = std::move(text); }

  // The key decoder for this terminal: its entry's key strings and the locale's characters.
  KeyDecoder key_decoder() const;

 private:
  // What takes the terminal: the alternate screen and keypad mode (the frames set the rest).
  std::string take_sequence() const;
  // What leaves it as dorva found it: the whole screen scrolling again, no status line,
  // attributes off, the cursor shown at the bottom row, out of the alternate screen and of
  // keypad mode.
  std::string give_back_sequence() const;
  void arm_rescue();
  void restore_modes(bool flush_input);

  termios saved_{};
  termios raw_{};
  std::FILE* curses_out_ = nullptr;  // /dev/null: curses writes nothing to the terminal
  void* screen_ = nullptr;           // SCREEN*
  TerminalCaps caps_;
  bool unicode_ = false;
  ColorScheme scheme_ = ColorScheme::mono;
  int rows_ = 25, cols_ = 80;
  bool taken_ = false;
  std::string farewell_;
  FrameOutput output_;
};

// True when TERM names a terminal that terminfo knows and that can show a full screen (cursor
// addressing and clearing); `error` says why not.
bool terminal_known(std::string& error);

}  // namespace host
