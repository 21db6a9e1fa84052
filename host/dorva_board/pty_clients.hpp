// Who has the terminal side of dorva-board's pseudo-terminal open, and the line put back between
// one client and the next.
//
// A serial port's last close ends what its user left on it: an exclusive claim (TIOCEXCL) goes,
// and what arrives while nobody has the port open is lost. A pty whose terminal side stays open
// (pty_pair.hpp) keeps both: a claim left behind (by a client killed before it could drop it)
// would keep every later client but root out, and the board's answers nobody read would reach
// the next client. So the opens and closes of the terminal side are followed through inotify,
// which reports one IN_OPEN per open and one IN_CLOSE per last close of an open file (the
// program's own open came before the watch and is not counted). When the last client has
// closed, the claim is dropped through the held side, and until a client opens it again what the
// board sends is read there and thrown away, as a line with nobody at its far end loses it. What
// the last client sent still reaches the board. The line's rate and frame stay as it left them, as
// a serial port's do; its echo and line editing are turned off, so that nothing sent to nobody
// comes back to the board.
#pragma once

#include "host/dorva_board/pty_pair.hpp"
#include "host/loop/poll_set.hpp"

namespace host {

class PtyClients {
 public:
  // Watches `pty`'s terminal side from now on; throws std::system_error.
  PtyClients(PollSet& polls, const PtyMaster& pty);
  ~PtyClients();
  PtyClients(const PtyClients&) = delete;
  PtyClients& operator=(const PtyClients&) = delete;

  // Open files on the terminal side other than the program's own.
  int count() const { return count_; }

 private:
  void take_events();
  void last_one_gone();
  void drop_unheard();

  const PtyMaster& pty_;
  int inotify_ = -1;
  int count_ = 0;
  bool overflow_told_ = false;
  FdWatch events_;
  FdWatch unheard_;  // the held side while nobody else has it open
};

}  // namespace host
