// Reads a terminal's settings the kernel's way (TCGETS2), independently of the code under test.
#pragma once

#include <cstdint>

namespace probe {

struct Termios2 {
  bool ok = false;
  std::uint32_t ispeed = 0, ospeed = 0;
  bool bother = false;  // CBAUD == BOTHER
  unsigned cflag = 0, iflag = 0, oflag = 0, lflag = 0;
};

Termios2 read_termios2(int fd);

}  // namespace probe
