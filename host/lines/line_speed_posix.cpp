// Systems without termios2: only the standard speed constants. A rate that has none (45, 100 bit/s)
// is refused rather than silently replaced by another.
#include <termios.h>

#include <array>
#include <cstdint>
#include <system_error>
#include <utility>

#include "host/lines/line_speed.hpp"

namespace host {

namespace {

// One table serves both directions, rate to constant when setting and constant to rate when
// reading, so only a rate that can be set here can be reported.
constexpr std::array<std::pair<std::uint32_t, speed_t>, 15> speeds{{
    {50, B50},
    {75, B75},
    {110, B110},
    {150, B150},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
}};

// Call it straight after the failure, before another call can overwrite errno.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

std::error_code set_line_speed(int fd, std::uint32_t bits_per_second) {
  for (const auto& [rate, constant] : speeds) {
    if (rate != bits_per_second) continue;
    termios tio{};
    // Starting from the current settings keeps everything but the two speeds unchanged.
    if (tcgetattr(fd, &tio) != 0) return last_error();
    if (cfsetispeed(&tio, constant) != 0 || cfsetospeed(&tio, constant) != 0) return last_error();
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return last_error();
    return {};
  }
  // No entry matched, as for 134, and the device has not been touched.
  return std::make_error_code(std::errc::invalid_argument);
}

std::uint32_t line_speed(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return 0;
  const speed_t constant = cfgetospeed(&tio);
  for (const auto& [rate, c] : speeds)
    if (c == constant) return rate;
  // A speed outside the table gives 0 too, just like a failed read.
  return 0;
}

}  // namespace host
