// `dorva [OPTIONS] [PORT2]`: what the user asked for, read before anything else is touched.
//   --com1 SPEC, --com2 SPEC   what stands behind either port (port_wiring.hpp); also --com1=SPEC
//   PORT2                      a bare SPEC wires port 2
//   --log FILE                 every received byte appended to FILE
//   --log-stamped FILE         both directions appended to FILE as timed records
//   --replay-speed X           a replay: port's pace, 0.1 to 100 times the recorded one
//   --list                     the serial devices of this machine
//   --help, -h, --version
// A SPEC given here wins over DORVA_COM1 / DORVA_COM2. "--" ends the options.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "host/ports/port_wiring.hpp"

namespace host {

struct CommandLine {
  bool help = false;
  bool version = false;
  bool list = false;
  std::array<std::optional<PortWiring>, 2> ports;  // COM1, COM2 as named here
  std::optional<std::string> log;
  std::optional<std::string> log_stamped;
  double replay_speed = 1;
};

// "2", "0.5": a factor from 0.1 to 100; nothing for anything else.
std::optional<double> parse_replay_speed(std::string_view text);

struct CommandLineResult {
  CommandLine line;
  std::string error;  // one line saying what is wrong; empty when all was understood
};

CommandLineResult parse_command_line(int argc, const char* const* argv);

// Reads the command line into `line`. Answers what needs no screen and no device (--help,
// --version, --list, a mistake: one line and where to look, status 2) and returns the exit status
// for them, the answer appended to `out` (for standard output) or `err` (for standard error);
// nothing when the program is to run.
std::optional<int> answer_command_line(int argc, const char* const* argv, CommandLine& line,
                                       std::string& out, std::string& err);

}  // namespace host
