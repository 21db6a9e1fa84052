// Linux: the exact rate through termios2 and BOTHER. This file must not include <termios.h>,
// whose struct termios clashes with the kernel's <asm/termbits.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "host/lines/line_speed.hpp"

namespace host {

namespace {
std::error_code last_error() {
  return {errno, std::generic_category()};
}
}  // namespace

std::error_code set_line_speed(int fd, std::uint32_t bits_per_second) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return last_error();
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = bits_per_second;
  tio.c_ospeed = bits_per_second;
  if (ioctl(fd, TCSETS2, &tio) != 0) return last_error();
  // A driver may round to what its clock can divide; more than 2 % off is a rate it cannot do.
  termios2 back{};
  if (ioctl(fd, TCGETS2, &back) != 0) return last_error();
  const auto wanted = static_cast<std::int64_t>(bits_per_second);
  const auto got = static_cast<std::int64_t>(back.c_ospeed);
  if (got <= 0 || (got - wanted) * 50 > wanted || (wanted - got) * 50 > wanted)
    return std::make_error_code(std::errc::invalid_argument);
  return {};
}

std::uint32_t line_speed(int fd) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return 0;
  return tio.c_ospeed;
}

}  // namespace host
