// A fresh pseudo-terminal pair, held by its master side: what dorva-board serves on when it is
// given no device. Clients open the terminal side by its path, one after another.
//
// The program also keeps a descriptor of the terminal side open itself, for as long as the pair
// lives. A pty's master reports a hang-up (and poll() then never sleeps) while nobody holds the
// terminal side, and until a client opens it again nothing says one did: held by us, the master
// never hangs up, so a client that closes ends nothing and the next one is served at once. The
// held side is also where the pair is put back for the next client (pty_clients.hpp).
#pragma once

#include <string>

namespace host {

class PtyMaster {
 public:
  // Opens the master non-blocking, unlocks the terminal side and opens it (through the master,
  // TIOCGPTPEER, so no other file can stand in for it); throws std::system_error.
  PtyMaster();
  ~PtyMaster();
  PtyMaster(const PtyMaster&) = delete;
  PtyMaster& operator=(const PtyMaster&) = delete;

  int fd() const { return fd_; }
  // The terminal side, as held by this program: non-blocking, never a controlling terminal.
  int held_fd() const { return held_; }
  // The terminal side's path, such as /dev/pts/7.
  const std::string& slave_path() const { return slave_path_; }

 private:
  int fd_ = -1;
  int held_ = -1;
  std::string slave_path_;
};

}  // namespace host
