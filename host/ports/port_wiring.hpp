// What stands behind each UART, named by a SPEC on the command line (--com1, --com2, a bare
// PORT2) or in DORVA_COM1 / DORVA_COM2:
//   a device path      a serial device (default /dev/ttyS0 and /dev/ttyS1, opened only when the
//                      program first uses the port; a named one is opened at start)
//   rfc2217://HOST:PORT  a serial port on a telnet server with the COM-PORT-OPTION: the UART's
//                      rate, frame, break, DTR and RTS go to the far UART
//   socket://HOST:PORT a raw TCP connection: bytes only, the settings stay here
//   sim, loopback, none  the simulated filter board; what is sent comes back; no UART at all
//   replay:FILE        a log played back: a stamped log's received bytes at their times, a raw
//                      log's at the line's rate (replay_script.hpp)
// HOST is a name, an IPv4 address or [an IPv6 address].
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

struct PortWiring {
  enum class Kind { device, none, loopback, sim, rfc2217, socket, replay };
  Kind kind = Kind::device;
  std::string path;    // a device or a replay's log; for a network line the SPEC as given
  bool named = false;  // the device was named by the user (opened at start)
  std::string host;    // a network line: name or address, without the brackets of IPv6
  std::uint16_t port = 0;

  bool network() const { return kind == Kind::rfc2217 || kind == Kind::socket; }
};

struct PortSpecResult {
  PortWiring wiring;
  std::string error;  // what is wrong with the SPEC; empty when it was understood
};

// One SPEC as the user wrote it. An empty SPEC is an error here: only an unset or empty variable
// means the default device (parse_port_wiring).
PortSpecResult parse_port_spec(std::string_view spec);

// `value` is the variable's value, nullptr when it is not set (an empty value counts as unset).
PortSpecResult parse_port_wiring(int com, const char* value);

// What stands behind the port, as the user is told: "/dev/ttyUSB0", "simulated board".
std::string describe_port(const PortWiring& port);

std::string port_name(int com);       // "COM1"
std::string port_variable(int com);   // "DORVA_COM1"
std::string default_device(int com);  // "/dev/ttyS0"

}  // namespace host
