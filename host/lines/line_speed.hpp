// Setting a serial device's bit rate. One signature, two implementations chosen by the build:
// line_speed_termios2.cpp (Linux: termios2, the standard constant where the rate has one and
// BOTHER for the rest, so that any rate such as 45 or 100 bit/s is exact) and
// line_speed_posix.cpp (the standard Bnnn speed constants only, elsewhere).
#pragma once

#include <cstdint>
#include <system_error>

namespace host {

// Sets input and output speed of the terminal on `fd` to `bits_per_second`, leaving every other
// setting as it is, and reads the rate back. Fails (and says why) when the device refuses the rate.
std::error_code set_line_speed(int fd, std::uint32_t bits_per_second);

// The output speed the device is set to now, in bit/s; 0 when it cannot be read.
std::uint32_t line_speed(int fd);

}  // namespace host
