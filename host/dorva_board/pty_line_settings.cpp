// This file must not include <termios.h>, whose struct termios clashes with <asm/termbits.h>.
#include "host/dorva_board/pty_line_settings.hpp"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace host {

pc::LineSettings line_settings_from_termios(const TermiosFrame& frame) {
  pc::LineSettings s;
  switch (frame.cflag & CSIZE) {
    case CS5:
      s.data_bits = 5;
      break;
    case CS6:
      s.data_bits = 6;
      break;
    case CS7:
      s.data_bits = 7;
      break;
    default:
      s.data_bits = 8;
      break;
  }
  if ((frame.cflag & PARENB) == 0) {
    s.parity = pc::Parity::none;
  } else if ((frame.cflag & CMSPAR) != 0) {
    s.parity = (frame.cflag & PARODD) != 0 ? pc::Parity::mark : pc::Parity::space;
  } else {
    s.parity = (frame.cflag & PARODD) != 0 ? pc::Parity::odd : pc::Parity::even;
  }
  // As the 8250's LCR: "two" stop bits with a 5-bit word are one and a half.
  if ((frame.cflag & CSTOPB) == 0) {
    s.stop_bits = pc::StopBits::one;
  } else {
    s.stop_bits = s.data_bits == 5 ? pc::StopBits::one_and_half : pc::StopBits::two;
  }

  if (frame.speed == 0) {
    s.divisor = 0;  // hung up: as slow as an 8250 goes, nothing like any real rate
  } else if (115200 % frame.speed == 0) {
    s.divisor = static_cast<std::uint16_t>(115200 / frame.speed);
  } else {
    const std::uint32_t nearest = (115200 + frame.speed / 2) / frame.speed;
    std::uint32_t divisor = nearest < 1 ? 1 : (nearest > 65535 ? 65535 : nearest);
    // Only near the board's own rate is not the board's rate.
    if (divisor == 6) divisor = frame.speed > 19200 ? 5 : 7;
    s.divisor = static_cast<std::uint16_t>(divisor);
  }
  return s;
}

std::optional<TermiosFrame> read_termios_frame(int fd) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return std::nullopt;
  return TermiosFrame{tio.c_ospeed, tio.c_cflag};
}

namespace {

// The classic speed constant for a rate, so that tools reading plain termios (stty, cfgetospeed)
// see it too; BOTHER for every other rate.
tcflag_t speed_code(std::uint32_t bits_per_second) {
  struct Code {
    std::uint32_t rate;
    tcflag_t code;
  };
  static constexpr Code codes[] = {
      {50, B50},       {110, B110},     {150, B150},       {300, B300},   {600, B600},
      {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600}, {19200, B19200},
      {38400, B38400}, {57600, B57600}, {115200, B115200},
  };
  for (const Code& c : codes) {
    if (c.rate == bits_per_second) return c.code;
  }
  return BOTHER;
}

// No echo, no canonical mode, no signals, no input or output processing.
void make_raw(termios2& tio) {
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
}

}  // namespace

std::error_code set_raw_keeping_frame(int fd) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return {errno, std::generic_category()};
  make_raw(tio);
  if (ioctl(fd, TCSETS2, &tio) != 0) return {errno, std::generic_category()};
  return {};
}

std::error_code set_raw_8n1(int fd, std::uint32_t bits_per_second) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return {errno, std::generic_category()};
  make_raw(tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS |
                                        CBAUD | (CBAUD << IBSHIFT));
  const tcflag_t code = speed_code(bits_per_second);
  tio.c_cflag |= CS8 | CLOCAL | CREAD | code | (code << IBSHIFT);
  tio.c_ispeed = bits_per_second;
  tio.c_ospeed = bits_per_second;
  if (ioctl(fd, TCSETS2, &tio) != 0) return {errno, std::generic_category()};
  termios2 back{};
  if (ioctl(fd, TCGETS2, &back) != 0) return {errno, std::generic_category()};
  if (back.c_ospeed != bits_per_second) return std::make_error_code(std::errc::invalid_argument);
  return {};
}

}  // namespace host
