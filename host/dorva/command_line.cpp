/*
 * Turns the argument vector into a CommandLine and settles the runs that end before a screen or
 * port is needed. The parser walks the arguments once from left to right and stops at the first
 * mistake, handing back a one-line error. The answering function below calls it, checks --list
 * against the other options, and then either produces text and an exit status or passes the parsed
 * options on. Neither one prints: text is appended to the caller's strings.
 */
#include "host/dorva/command_line.hpp"

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace host {

// The character filter keeps out what strtod would otherwise take: signs, exponents, hex, "inf"
// and leading blanks. "1.2.3" passes the filter, but strtod stops at the second dot, so the end
// check rejects it.
std::optional<double> parse_replay_speed(std::string_view text) {
  const std::string digits(text);
  if (digits.empty() || digits.find_first_not_of("0123456789.") != std::string::npos)
    return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(digits.c_str(), &end);
  if (end != digits.c_str() + digits.size() || !std::isfinite(value) || value < 0.1 || value > 100)
    return std::nullopt;
  return value;
}

CommandLineResult parse_command_line(int argc, const char* const* argv) {
  CommandLineResult r;
  CommandLine& c = r.line;
  bool options_ended = false;
  bool port2_bare = false;
  auto fail = [&](std::string error) {
    r.error = std::move(error);
    return r;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" counts as a port spec, and so does everything after "--", even text that starts
    // with a dash.
    if (options_ended || !arg.starts_with('-') || arg == "-") {
      if (port2_bare) return fail("one bare port only (PORT2): \"" + std::string(arg) + "\"");
      port2_bare = true;
      auto spec = parse_port_spec(arg);
      if (!spec.error.empty()) return fail(spec.error);
      if (c.ports[1]) return fail("port 2 is named twice (--com2 and a bare PORT2)");
      c.ports[1] = std::move(spec.wiring);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      c.help = true;
      continue;
    }
    if (arg == "--version") {
      c.version = true;
      continue;
    }
    if (arg == "--list") {
      c.list = true;
      continue;
    }
    // Options with a value: "--opt VALUE" or "--opt=VALUE".
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Only the first '=' splits, so a value may hold more of them: "--log=a=b" names the file
    // "a=b".
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const bool com1 = name == "--com1";
    const bool com2 = name == "--com2";
    const bool file = name == "--log" || name == "--log-stamped";
    const bool speed = name == "--replay-speed";
    if (!com1 && !com2 && !file && !speed) return fail("unknown option " + std::string(arg));
    if (!value) {
      if (i + 1 >= argc)
        return fail(std::string(name) + (file    ? " needs a FILE"
                                         : speed ? " needs a number"
                                                 : " needs a SPEC"));
      // The next argument is taken whatever it looks like: "--log --list" logs to a file called
      // "--list".
      value = argv[++i];
    }
    if (file) {
      if (value->empty()) return fail(std::string(name) + " needs a file name");
      (name == "--log" ? c.log : c.log_stamped) = std::string(*value);
      continue;
    }
    if (speed) {
      const auto factor = parse_replay_speed(*value);
      if (!factor)
        return fail("--replay-speed: \"" + std::string(*value) +
                    "\" is not a number from 0.1 to 100");
      c.replay_speed = *factor;
      continue;
    }
    auto spec = parse_port_spec(*value);
    if (!spec.error.empty()) return fail(std::string(name) + ": " + spec.error);
    std::optional<PortWiring>& port = c.ports[com1 ? 0 : 1];
    if (port) return fail("port " + std::string(com1 ? "1" : "2") + " is named twice");
    port = std::move(spec.wiring);
  }
  return r;
}

}  // namespace host

#include "host/dorva/usage.hpp"
#include "host/ports/device_list.hpp"

namespace host {

std::optional<int> answer_command_line(int argc, const char* const* argv, CommandLine& line,
                                       std::string& out, std::string& err) {
  CommandLineResult r = parse_command_line(argc, argv);
  // --list opens nothing, so a port or a log beside it is a mistake, not something to ignore.
  if (r.error.empty() && r.line.list && !r.line.help && !r.line.version &&
      (r.line.ports[0] || r.line.ports[1] || r.line.log))
    r.error = "--list takes no port and no log";
  if (!r.error.empty()) {
    err += "dorva: " + r.error + "\n";
    print_try_help(err);
    return 2;
  }
  // Reached only without an error, so after a mistake the caller's `line` is unchanged. A mistake
  // also beats --help: "--help --bogus" returns 2.
  line = std::move(r.line);
  if (line.help) {
    print_usage(out);
    return 0;
  }
  if (line.version) {
    print_version(out);
    return 0;
  }
  if (line.list) return print_serial_devices(out);
  return std::nullopt;
}

}  // namespace host
