/*
 * Fetches a terminal's settings with one ioctl and copies them into a plain struct, whose `ok`
 * stays false if that fails.
 */
#include "termios2_probe.hpp"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace probe {

Termios2 read_termios2(int fd) {
  termios2 t{};
  Termios2 r;
  if (ioctl(fd, TCGETS2, &t) != 0) return r;
  r.ok = true;
  r.ispeed = t.c_ispeed;
  r.ospeed = t.c_ospeed;
  r.bother = (t.c_cflag & CBAUD) == BOTHER;
  r.cflag = t.c_cflag;
  r.iflag = t.c_iflag;
  r.oflag = t.c_oflag;
  r.lflag = t.c_lflag;
  return r;
}

}  // namespace probe
