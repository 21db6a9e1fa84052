// Serving the simulated board on a terminal device: a pseudo-terminal's master, or a real serial
// device.
//
// In the program's one wait (a PollSet, on its one HostClock): bytes from the far side go to the
// board as they arrive; the board's answer leaves one byte at a time at the instants the board
// gives, one character time apart (a host timer armed for the next), and a byte the device cannot
// take yet waits for POLLOUT. On a pseudo-terminal the far side's settings are read from the
// master (TCGETS2) whenever a byte comes in or goes out, so the board hears and answers as a line
// at those settings would let it; on a real device the board stays at 19200 8N1 and any mismatch
// is physical. The board is one for the whole run: its state carries over from one client to
// the next, as a board that keeps its power does.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "board/filter_board.hpp"
#include "board/simulated_board.hpp"
#include "host/loop/poll_set.hpp"

namespace host {

enum class FarSide {
  pty_master,  // follow the terminal side's settings
  device,      // a serial device set to 19200 8N1
};

// Told the board's state after each chunk of bytes from the far side (the sound path follows it).
using BoardStateListener = std::function<void(const board::BoardState&)>;

class BoardServer {
 public:
  // Serves on `fd` (named `name` in messages) from now on; the board's time starts now.
  BoardServer(PollSet& polls, int fd, std::string name, FarSide far_side,
              BoardStateListener on_state = {});
  BoardServer(const BoardServer&) = delete;
  BoardServer& operator=(const BoardServer&) = delete;

  // The line can no longer be served (the device is gone or hung up); told on stderr.
  bool failed() const { return failed_; }

 private:
  pc::Instant now() const;
  void ready(short revents);
  void fail(const char* why);
  void follow_settings();
  void read_far_side();
  void write_due();  // hands the device every byte that is due
  // The far side is always read; a byte the device did not take waits for POLLOUT, and the
  // board's next byte for its instant, to the nanosecond (a character at 19200 bit/s lasts about
  // half a millisecond).
  void update();

  int fd_;
  std::string name_;
  FarSide far_side_;
  BoardStateListener on_state_;
  board::SimulatedBoard board_;
  std::optional<std::uint8_t> unwritten_;
  bool warned_ = false;
  bool failed_ = false;
  const HostClock& clock_;
  const HostClock::TimePoint started_;
  FdWatch watch_;
  HostTimer next_byte_;
};

}  // namespace host
