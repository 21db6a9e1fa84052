#include "host/dorva/usage.hpp"

#include <unistd.h>

#include <string_view>

#include "dorva_version.hpp"

#ifndef DORVA_README
#define DORVA_README ""
#endif
#ifndef DORVA_SOURCE_README
#define DORVA_SOURCE_README ""
#endif

namespace host {

namespace {

constexpr std::string_view usage_text =
    "Usage: dorva [OPTIONS] [PORT2]\n"
    "\n"
    "A full-screen terminal and control program for a CW/SSB audio filter on a\n"
    "DSP56002EVM board, and a plain ASCII/dec/hex serial terminal for any device.\n"
    "Rate, port and display format change with keys while it runs.\n"
    "\n"
    "Options:\n"
    "  PORT2           what stands behind port 2 (a SPEC, below)\n"
    "  --com1 SPEC     what stands behind port 1 (0x3F8, IRQ 4)\n"
    "  --com2 SPEC     what stands behind port 2 (0x2F8, IRQ 3), where dorva starts\n"
    "  --log FILE      append every byte received on either port to FILE\n"
    "  --list          list this machine's serial devices and exit\n"
    "  -h, --help      this text;  --version  the version\n"
    "\n"
    "SPEC (also the value of DORVA_COM1 and DORVA_COM2; the command line wins):\n"
    "  <path>              a serial device, e.g. /dev/ttyUSB0 (usually of the dialout\n"
    "                      group: join it); opened at start. Neither named: /dev/ttyS0\n"
    "                      and /dev/ttyS1, opened only when the program first uses them\n"
    "  rfc2217://HOST:PORT a serial port on a network server (RFC 2217): the rate\n"
    "                      and frame F2 sets go to the far port\n"
    "  socket://HOST:PORT  a raw TCP connection: bytes only, settings stay local\n"
    "                      (HOST: a name, an IPv4 address or [an IPv6 address])\n"
    "  none                no serial port there\n"
    "  loopback            what the port sends comes straight back\n"
    "  sim                 the simulated filter board\n"
    "\n";

constexpr std::string_view keys_text =
    "Keys:\n"
    "  ESC     - Quit\n"
    "  F1      - Help Menu\n"
    "  CtrlF1  - Info\n"
    "  F2      - Change baudrate\n"
    "  F3      - Change Port\n"
    "  F4      - Toggle Print Control Characters\n"
    "  F5      - Toggle Display Format\n"
    "  +       - Increase audio attenuation\n"
    "  -       - Decrease audio attenuation\n"
    "  W       - Select thru (no filtering\n"
    "  S       - Select SSB ~2kHz Filter\n"
    "  N       - Select CW ~500Hz Filter\n"
    "  T       - Toggle Noise Filtering\n"
    "  Every other key is sent to the board as one byte.\n"
    "\n";

bool readable(const char* path) {
  return *path != '\0' && access(path, R_OK) == 0;
}

}  // namespace

std::string readme_path() {
  if (readable(DORVA_README)) return DORVA_README;
  if (readable(DORVA_SOURCE_README)) return DORVA_SOURCE_README;
  return {};
}

void print_try_help(std::string& out) {
  out += "Try 'dorva --help'.\n";
}

void print_usage(std::string& out) {
  out += usage_text;
  out += keys_text;
  out += "More in man dorva";
  if (const std::string readme = readme_path(); !readme.empty()) out += " and " + readme;
  out += "\n";
}

void print_version(std::string& out) {
  out += "dorva ";
  out += dorva_version;
  out += "\n";
}

}  // namespace host
