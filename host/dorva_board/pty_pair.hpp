// A fresh pseudo-terminal pair, held by its master side: what dorva-board serves on when it is
// given no device. The terminal side is left closed for whoever opens it by its path.
#pragma once

#include <string>

namespace host {

class PtyMaster {
 public:
  // Opens the master non-blocking and unlocks the terminal side; throws std::system_error.
  PtyMaster();
  ~PtyMaster();
  PtyMaster(const PtyMaster&) = delete;
  PtyMaster& operator=(const PtyMaster&) = delete;

  int fd() const { return fd_; }
  // The terminal side's path, such as /dev/pts/7.
  const std::string& slave_path() const { return slave_path_; }

 private:
  int fd_ = -1;
  std::string slave_path_;
};

}  // namespace host
