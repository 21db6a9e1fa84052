/*
 * Settles each port's wiring and obtains what it needs, COM1 before COM2, stopping at the first
 * failure with a message in err and the exit status. Whatever was obtained by then stays in the
 * Wiring, whose owning members release it when it goes.
 */
#include "host/dorva/port_setup.hpp"

#include <cstdlib>
#include <string>

#include "host/dorva/usage.hpp"

namespace host {

int wire_ports(const CommandLine& line, Wiring& wiring, std::string& err) {
  wiring.replay_speed = line.replay_speed;
  for (int com = 1; com <= 2; ++com) {
    const auto i = static_cast<std::size_t>(com - 1);
    const std::string variable = port_variable(com);
    std::string source = "given on the command line";
    // The variable is not read for a port given on the command line, so a malformed value there
    // cannot fail the run.
    if (line.ports[i]) {
      wiring.ports[i] = *line.ports[i];
    } else {
      PortSpecResult spec = parse_port_wiring(com, std::getenv(variable.c_str()));
      if (!spec.error.empty()) {
        err += "dorva: " + variable + ": " + spec.error + "\n";
        print_try_help(err);
        return 2;
      }
      wiring.ports[i] = std::move(spec.wiring);
      source = "set by " + variable;
    }
    const PortWiring& port = wiring.ports[i];
    if (port.kind == PortWiring::Kind::replay) {
      std::string error;
      auto script = load_replay(port.path, error);
      if (!script) {
        err += "dorva: " + port_name(com) + ": " + error + " (" + source + ")\n";
        return 1;
      }
      wiring.replays[i] = std::move(*script);
      continue;
    }
    if (port.network()) {
      std::string error;
      wiring.addresses[i] = resolve(port, error);
      if (wiring.addresses[i].empty()) {
        err +=
            "dorva: " + port_name(com) + " (" + port.path + "): " + error + " (" + source + ")\n";
        return 1;
      }
      continue;
    }
    // A device that is not named is not opened here and its named_devices slot is left as it was,
    // null in a fresh Wiring; make_line passes that on with the path.
    if (port.kind != PortWiring::Kind::device || !port.named) continue;
    OpenFailure failure;
    wiring.named_devices[i] = SerialDevice::open(port.path, failure);
    if (!wiring.named_devices[i]) {
      err += "dorva: " + describe_open_failure(port_name(com), port.path, failure) + " (" + source +
             ")\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace host
