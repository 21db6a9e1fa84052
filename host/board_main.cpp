// dorva-board: the simulated filter board as a program of its own, for any serial terminal.
//
//   dorva-board           opens a pseudo-terminal pair, prints the terminal side's path on one
//                         line and serves the board there until killed or the far side closes
//   dorva-board DEVICE    serves the board on a serial device (set to 19200 8N1, raw)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "dorva_version.hpp"
#include "host/pty_board_server.hpp"
#include "host/pty_line_settings.hpp"
#include "host/pty_pair.hpp"

namespace {

constexpr std::uint32_t board_rate = 19200;

void usage(std::FILE* out) {
  std::fputs(
      "usage: dorva-board [DEVICE]\n"
      "Simulated CW/SSB filter board at 19200 bit/s, 8N1. With no DEVICE it opens a\n"
      "pseudo-terminal and prints the path to connect to, e.g. DORVA_COM2=/dev/pts/N dorva.\n"
      "Commands: + - (attenuation), W S N (thru, SSB, CW filter), T (noise filtering);\n"
      "each is answered with one status line.\n",
      out);
}

int serve_pty() {
  host::PtyMaster pty;
  // The terminal side starts raw at the board's settings, so a far side that sets nothing talks
  // with the board at once and never echoes the board's answers back to it.
  if (const auto err = host::set_raw_8n1(pty.fd(), board_rate)) {
    std::fprintf(stderr, "dorva-board: %s: %s\n", pty.slave_path().c_str(), err.message().c_str());
    return 1;
  }
  std::printf("%s\n", pty.slave_path().c_str());
  std::fflush(stdout);
  return host::serve_board(pty.fd(), host::FarSide::pty_master);
}

int serve_device(const char* path) {
  const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "dorva-board: %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  if (!::isatty(fd)) {
    std::fprintf(stderr, "dorva-board: %s: not a terminal device\n", path);
    ::close(fd);
    return 1;
  }
  if (const auto err = host::set_raw_8n1(fd, board_rate)) {
    std::fprintf(stderr, "dorva-board: %s: %s\n", path, err.message().c_str());
    ::close(fd);
    return 1;
  }
  const int status = host::serve_board(fd, host::FarSide::device);
  ::close(fd);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc > 2) {
      usage(stderr);
      return 2;
    }
    if (argc == 2) {
      const std::string_view arg = argv[1];
      if (arg == "--help" || arg == "-h") {
        usage(stdout);
        return 0;
      }
      if (arg == "--version") {
        std::printf("dorva-board %s\n", dorva_version);
        return 0;
      }
      return serve_device(argv[1]);
    }
    return serve_pty();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dorva-board: %s\n", e.what());
    return 1;
  }
}
