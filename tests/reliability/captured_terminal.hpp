// A terminal for the live renderer inside a test process, whose every byte the test reads.
//
// curses draws on standard output and takes its modes from standard input. While a
// CapturedTerminal lives, standard input is the slave side of a fresh pty (a real terminal for
// tcgetattr and the mode calls) and standard output is a pipe of 1 MiB: a write to a pipe is
// complete when it returns, so after a frame everything curses sent can be read at once, in the
// same thread, without waiting. TERM, LINES and COLUMNS say what terminal curses writes for, and a
// UTF-8 locale is set (unless told otherwise) so that glyphs go out as UTF-8. Everything is put
// back on destruction; build the CursesScreen after it and destroy it before.
//
// Standard output is the pipe meanwhile: a test keeps its assertions until the terminal is gone
// (or they would be written into the capture).
#pragma once

#include <string>

namespace dorva::reliability {

class CapturedTerminal {
 public:
  // `locale` for LC_ALL: the glyphs go out in UTF-8 only where it is a UTF-8 one.
  explicit CapturedTerminal(const char* term = "xterm-256color", int rows = 25, int cols = 80,
                            const char* locale = "C.UTF-8");
  ~CapturedTerminal();
  CapturedTerminal(const CapturedTerminal&) = delete;
  CapturedTerminal& operator=(const CapturedTerminal&) = delete;

  bool ok() const { return ok_; }
  // What was written since the last take().
  std::string take();
  // Everything written so far (what take() returned, and what is waiting). With keep_all(false)
  // what take() returned is forgotten, for long runs that check each piece as it comes.
  const std::string& all();
  void keep_all(bool keep) { keep_ = keep; }
  // Input typed at the terminal, and how much of it is still unread.
  void type(const std::string& bytes);
  int unread_input() const;

 private:
  void drain();
  int saved_in_ = -1, saved_out_ = -1;
  int master_ = -1, slave_ = -1;
  int pipe_read_ = -1;
  bool ok_ = false;
  bool keep_ = true;
  std::string all_;
  std::size_t taken_ = 0;
};

}  // namespace dorva::reliability
