// Linux: through termios2. A rate with a standard speed constant is set with it, so that other
// tools (stty -F) see the rate; only a rate with none (45, 100 bit/s) takes the custom-rate path,
// BOTHER with the rate itself. Either way the rate reads back exactly (TCGETS2). This file must
// not include <termios.h>, whose struct termios clashes with the kernel's <asm/termbits.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "host/lines/line_speed.hpp"

namespace host {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

constexpr std::pair<std::uint32_t, tcflag_t> standard_speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// The speed bits for the rate: its constant, or BOTHER where it has none.
tcflag_t speed_bits(std::uint32_t bits_per_second) {
  for (const auto& [rate, constant] : standard_speeds)
    if (rate == bits_per_second) return constant;
  return BOTHER;
}

}  // namespace

std::error_code set_line_speed(int fd, std::uint32_t bits_per_second) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return last_error();
  const tcflag_t bits = speed_bits(bits_per_second);
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= bits | (bits << IBSHIFT);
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
