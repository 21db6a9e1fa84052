// Everything dorva writes to the user's terminal: the frames, and the sequences that take the
// terminal and give it back (curses_screen.hpp). Each leaves in one write(2).
//
// On the live machine nothing waits for the terminal: the bytes go through a descriptor of their
// own on it (the terminal opened again, non-blocking, so that the descriptor the shell gave stays
// as it was), and what the terminal does not take at once stays pending and is written from the
// one wait as the terminal takes more (POLLOUT). Meanwhile keys and the line go on; the renderer
// asks pending() and makes no new frame until it is out, then is told (on_drained), so the next
// frame is diffed against what the terminal really has. A terminal that is gone (an error, a
// hang-up) loses what is pending, as it would lose any output; one that is only full (EAGAIN)
// keeps it.
//
// Giving the terminal back (an end, a stop) waits for it a bounded time (settle()): a terminal
// that does not read (a stalled ssh session, a paused client) costs the program that time once,
// then the rest is dropped and the program goes on. Once a settle has found the terminal not
// reading, later ones do not wait again until it takes something, so an end after a stalled stop
// is as prompt.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "host/loop/poll_set.hpp"

namespace host {

class FrameOutput {
 public:
  using Drained = void (*)(void* owner);
  // The longest one settle() waits for a terminal that takes nothing.
  static constexpr std::chrono::milliseconds settle_bound{300};

  // With `polls`, as above, on the terminal behind `fd`, opened again (a terminal that cannot be
  // opened again throws, saying why); without (tests, benchmarks), everything is written to `fd`
  // whole before send() returns.
  FrameOutput(int fd, PollSet* polls);
  ~FrameOutput();
  FrameOutput(const FrameOutput&) = delete;
  FrameOutput& operator=(const FrameOutput&) = delete;

  void on_drained(void* owner, Drained drained) {
    owner_ = owner;
    drained_ = drained;
  }
  void send(std::string_view bytes);
  bool pending() const { return !pending_.empty(); }
  // What is pending goes out, waiting for the terminal at most `bound` (less when it did not read
  // at the last settle); what it has not taken by then is dropped.
  void settle(std::chrono::milliseconds bound = settle_bound);
  int fd() const { return fd_; }  // where the bytes go

 private:
  void write_some();
  void ready(short revents);

  int fd_;
  bool own_fd_ = false;
  PollSet* polls_;
  std::string pending_;
  std::optional<FdWatch> watch_;
  bool stalled_ = false;  // the last settle ran out of time; nothing taken since
  void* owner_ = nullptr;
  Drained drained_ = nullptr;
};

}  // namespace host
