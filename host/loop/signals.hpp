// Signals on the live machine. Handlers do only async-signal-safe work:
// - SIGTERM, SIGHUP, SIGINT, SIGQUIT (from outside: the terminal is raw, so Ctrl-C and Ctrl-\ are
//   keys) record the signal and write a byte to a self-pipe; the idle wait wakes on it and halts
//   the machine, so the program unwinds and the terminal is put back by the ordinary destructors.
// - SIGWINCH records a resize the same way; the screen redraws on the main thread.
// - SIGTSTP (from outside: Ctrl-Z is a key) and SIGCONT are recorded the same way: the main
//   thread gives the terminal back, stops itself with SIGTSTP's default action, and on SIGCONT
//   takes the terminal again and redraws, when its group is the terminal's foreground one (a
//   job continued in the background leaves the terminal to the shell until it is brought back).
// - Fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) write the saved reset sequence,
//   throw away what was typed and not read, put the saved termios back, drop the exclusive claim
//   on the held serial devices (the flock goes with the process), and re-raise with the default
//   action.
#pragma once

#include <termios.h>

#include <string>

#include "host/loop/poll_set.hpp"
#include "pc/scheduler.hpp"

namespace host {

class SignalGuard final : public StopRequest {
 public:
  // Installs the handlers (one guard at a time per process) and watches the self-pipe in `polls`.
  explicit SignalGuard(PollSet& polls);
  ~SignalGuard();  // puts the previous handlers back
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  bool stop_requested() const override;
  int stop_signal() const;  // the signal that asked, 0 for none
  bool take_resize();       // true once per SIGWINCH burst
  bool take_suspend();      // true once per SIGTSTP
  bool take_continued();    // true once per SIGCONT
  // Stops the process by SIGTSTP's default action; returns once it is continued.
  void stop_now();

  // Armed for the next instruction boundary whenever the self-pipe is drained: the event of
  // whoever acts on what the signals said (nullptr: nobody).
  void on_news(pc::Event* event) { news_ = event; }

  // What a fatal signal writes to the terminal (through `fd`, the screen's own non-blocking one:
  // a terminal that does not read cannot hold the end) and which termios it restores; cleared
  // once the screen has been given back in the ordinary way.
  static void arm_terminal_rescue(const termios& saved, const std::string& reset_sequence, int fd);
  static void disarm_terminal_rescue();
  // Serial devices held open and claimed with TIOCEXCL, released by a fatal signal's handler.
  static void hold_device(int fd);
  static void release_device(int fd);

 private:
  void drain();  // the self-pipe's read end, when ready

  int pipe_[2] = {-1, -1};
  pc::Event* news_ = nullptr;
  FdWatch watch_;
};

}  // namespace host
