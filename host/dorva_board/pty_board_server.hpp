// Serving the simulated board on a terminal device: a pseudo-terminal's master, or a real serial
// device.
//
// One wait (the live machine's PollSet, on the host's one clock): bytes from the far side go to
// the board as they arrive; the board's answer leaves one byte at a time at the instants the
// board gives, one character time apart (a host timer armed for the next), and a byte the device
// cannot take yet waits for POLLOUT. On a
// pseudo-terminal the far side's settings are read from the master (TCGETS2) whenever a byte
// comes in or goes out, so the board hears and answers as a line at those settings would let it;
// on a real device the board stays at 19200 8N1 and any mismatch is physical.
#pragma once

#include <functional>

#include "board/filter_board.hpp"

namespace host {

enum class FarSide {
  pty_master,  // follow the terminal side's settings; end when it was opened and closed again
  device,      // a serial device set to 19200 8N1; end on hang-up or a read error
};

// Told the board's state after each chunk of bytes from the far side (the sound path follows it).
using BoardStateListener = std::function<void(const board::BoardState&)>;

// Serves until the far side goes away; returns the exit status (0 for a normal end).
int serve_board(int fd, FarSide far_side, BoardStateListener on_state = {});

}  // namespace host
