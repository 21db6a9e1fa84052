/*
 * Derives a serial port's names and default device from its number, and reads its setting into a
 * PortWiring.
 */
#include "host/port_wiring.hpp"

namespace host {

std::string port_name(int com) {
  return "COM" + std::to_string(com);
}
std::string port_variable(int com) {
  return "DORVA_COM" + std::to_string(com);
}
std::string default_device(int com) {
  // Device numbers start at 0: port 1 gives /dev/ttyS0.
  return "/dev/ttyS" + std::to_string(com - 1);
}

PortWiring parse_port_wiring(int com, const char* value) {
  PortWiring w;
  const std::string_view v = value != nullptr ? value : "";
  if (v.empty()) {
    w.path = default_device(com);
    return w;
  }
  if (v == "none")
    w.kind = PortWiring::Kind::none;
  else if (v == "loopback")
    w.kind = PortWiring::Kind::loopback;
  else if (v == "sim")
    w.kind = PortWiring::Kind::sim;
  else {
    // Keywords match exactly, so "None" lands here as a path.
    w.path = std::string(v);
    w.named = true;
  }
  return w;
}

}  // namespace host
