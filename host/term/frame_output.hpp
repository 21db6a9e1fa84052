// A frame leaves for the terminal in one write(2): the renderer gathers its bytes first.
//
// On the live machine nothing waits for the terminal: frames go through a descriptor of their
// own on it (the terminal opened again, non-blocking, so that curses' descriptor stays as the
// shell gave it), and what the terminal does not take at once stays pending and is written from
// the one wait as the terminal takes more (POLLOUT). Meanwhile keys and the line go on; the
// renderer asks pending() and makes no new frame until it is out, then is told (on_drained), so
// the next frame is diffed against what the terminal really has. A terminal that is gone loses
// what is pending, as it would lose any output.
#pragma once

#include <string>
#include <string_view>

#include "host/loop/poll_set.hpp"

namespace host {

class FrameOutput {
 public:
  using Drained = void (*)(void* owner);
  // With `polls`, as above, on the terminal behind `fd`; without (tests, benchmarks), each frame
  // is written to `fd` whole before send() returns.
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
  // Before the terminal is given back (an end, a stop): what is pending goes out first, waiting
  // for the terminal for at most a second.
  void settle();

 private:
  void write_some();
  void ready(short revents);

  int fd_;  // where frames go
  bool own_fd_ = false;
  std::string pending_;
  std::optional<FdWatch> watch_;
  void* owner_ = nullptr;
  Drained drained_ = nullptr;
};

// Writes all of `bytes` to `fd` (a blocking descriptor), as the terminal is given back; true when
// every byte was written.
bool send_frame(int fd, std::string_view bytes);

}  // namespace host
