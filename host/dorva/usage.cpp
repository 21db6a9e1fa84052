/*
 * Appends the help, version and hint texts to the caller's string, and finds the installed README
 * for the last line of the help. The README is located at run time from the executable's own
 * directory joined with DORVA_DOC_FROM_BIN, and a step that fails yields an empty string, which
 * the help turns into a general pointer to the sources. Nothing here writes to the terminal or
 * keeps state between calls.
 */
#include "host/dorva/usage.hpp"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string_view>

#include "dorva_version.hpp"

// The documents' directory as seen from the program's own: "../share/doc/dorva" for any prefix,
// so the package (/usr) and an install by hand (/usr/local, ~/.local) each find their own, and
// no path of the tree the program was built in is kept in it.
#ifndef DORVA_DOC_FROM_BIN
#define DORVA_DOC_FROM_BIN ""
#endif

namespace host {

namespace {

// Text only: the SPEC forms, the 0.1 to 100 range and the defaults told here are not enforced
// here, so a change to the parsing needs the same change in this text. The closing blank line
// separates it from the keys.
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
    "  --log-stamped FILE  append both ports' traffic to FILE as text, one timed\n"
    "                  record a line: received (<) and sent (>), port and rate (#)\n"
    "  --replay-speed X    play a replay: port X times as fast (0.1 to 100)\n"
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
    "  replay:FILE         a log played back: a --log-stamped FILE's received\n"
    "                      bytes at their times, a --log FILE's at the line's rate\n"
    "\n";

constexpr std::string_view keys_text =
    "Keys:\n"
    "  ESC     - Quit\n"
    "  F1      - Help Menu\n"
    "  CtrlF1  - Info\n"
    "  F2      - Change baudrate\n"
    "  F3      - Change Port\n"
    "  F4      - Toggle Print Control Characters (off: every byte below 32, CR and\n"
    "            LF among them, and every byte from 128 up shows as \".\")\n"
    "  F5      - Toggle Display Format\n"
    "  +       - Increase audio attenuation\n"
    "  -       - Decrease audio attenuation\n"
    "  W       - Select thru (no filtering)\n"
    "  S       - Select SSB ~2kHz Filter\n"
    "  N       - Select CW ~500Hz Filter\n"
    "  T       - Toggle Noise Filtering\n"
    "  Every other key is sent to the board as one byte.\n"
    "\n";

// The directory of the running executable, links resolved; empty when /proc does not say.
std::string program_directory() {
  char exe[PATH_MAX];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return {};
  std::string path(exe, static_cast<std::size_t>(length));
  const auto slash = path.rfind('/');
  // /usr/bin/dorva is cut at index 8 to /usr/bin; a program directly under / gives an empty
  // string, which readme_path takes as unknown.
  return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

}  // namespace

std::string readme_path() {
  const std::string from_bin = DORVA_DOC_FROM_BIN;
  const std::string bin = program_directory();
  if (from_bin.empty() || bin.empty()) return {};
  const std::string readme = bin + "/" + from_bin + "/README.md";
  char resolved[PATH_MAX];
  // realpath resolves the .. parts and links, and fails if the file does not exist:
  // /usr/bin/../share/doc/dorva/README.md becomes /usr/share/doc/dorva/README.md when no links are
  // involved. The access check then keeps the help from naming a README this user cannot read.
  if (realpath(readme.c_str(), resolved) == nullptr || access(resolved, R_OK) != 0) return {};
  return resolved;
}

void print_try_help(std::string& out) {
  out += "Try 'dorva --help'.\n";
}

void print_usage(std::string& out) {
  out += usage_text;
  out += keys_text;
  out += "More in man dorva";
  const std::string readme = readme_path();
  // Both endings start with a space because they follow the words man dorva directly; the README
  // is looked up anew at each call.
  out += readme.empty() ? std::string{" and the README of dorva's sources"} : " and " + readme;
  out += "\n";
}

void print_version(std::string& out) {
  out += "dorva ";
  out += dorva_version;
  out += "\n";
}

}  // namespace host
