// What stands behind each UART, from DORVA_COM1 and DORVA_COM2: a device path (default
// /dev/ttyS0 and /dev/ttyS1), "none" (no UART: its ports read 0xFF), "loopback" (what the UART
// sends comes straight back) or "sim" (the simulated filter board).
#pragma once

#include <string>
#include <string_view>

namespace host {

struct PortWiring {
  enum class Kind { device, none, loopback, sim };
  Kind kind = Kind::device;
  std::string path;    // for a device
  bool named = false;  // the path was given in the environment (opened at start)
};

// `value` is the variable's value, nullptr when it is not set (an empty value counts as unset).
PortWiring parse_port_wiring(int com, const char* value);

std::string port_name(int com);       // "COM1"
std::string port_variable(int com);   // "DORVA_COM1"
std::string default_device(int com);  // "/dev/ttyS0"

}  // namespace host
