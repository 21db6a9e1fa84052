/*
 * Looks through the command line for the two arguments that only print something, writes the
 * answer to the given stream and hands back the exit status. Without either argument nothing is
 * printed and the empty result tells the caller to carry on.
 */
#include "host/usage.hpp"

#include <string_view>

#include "dorva_version.hpp"

#ifndef DORVA_README
// Used when the build does not define it. It must be a string literal, since the usage text joins
// it to its neighbours at compile time.
#define DORVA_README "README.md"
#endif

namespace host {

namespace {

constexpr std::string_view usage_text =
    "Usage: dorva [--help | --version]\n"
    "\n"
    "A full-screen terminal and control program for a CW/SSB audio filter on a\n"
    "DSP56002EVM board, and a plain ASCII/dec/hex serial terminal for any device.\n"
    "It takes no options: rate, port and display format change with the keys below.\n"
    "\n"
    "What stands behind each serial port (environment):\n"
    "  DORVA_COM1  port 1 (0x3F8, IRQ 4)      DORVA_COM2  port 2 (0x2F8, IRQ 3)\n"
    "    <path>     a serial device, e.g. /dev/ttyUSB0 (you need to be in the dialout\n"
    "               group); opened at start. Unset: /dev/ttyS0 and /dev/ttyS1, opened\n"
    "               only when the program first uses that port\n"
    "    none       no serial port there\n"
    "    loopback   what the port sends comes straight back\n"
    "    sim        the simulated filter board\n"
    "\n"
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
    "\n"
    "More in " DORVA_README "\n";

}  // namespace

std::optional<int> answer_info_arguments(int argc, const char* const* argv, std::ostream& out) {
  // Starts at 1 because argv[0] is the program's name. The first match decides: "--version --help"
  // prints the version alone. Only exact spellings count, so "--help=x" is passed over.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      out << usage_text;
      return 0;
    }
    if (arg == "--version") {
      out << "dorva " << dorva_version << "\n";
      return 0;
    }
  }
  // Distinct from status 0: the caller must test whether there is a value, not whether it is zero.
  return std::nullopt;
}

}  // namespace host
