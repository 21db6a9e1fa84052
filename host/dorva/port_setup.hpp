// What stands behind each port for this run, from the command line and then DORVA_COM1 and
// DORVA_COM2, made ready before the screen is taken: named devices opened and network hosts
// looked up, logs to replay read, so that what cannot work is said on the terminal as it was, with
// the exit status.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "host/dorva/command_line.hpp"
#include "host/lines/network_line.hpp"
#include "host/lines/serial_device.hpp"
#include "host/ports/port_wiring.hpp"
#include "host/ports/replay_script.hpp"

namespace host {

struct Wiring {
  std::array<PortWiring, 2> ports;
  std::array<std::unique_ptr<SerialDevice>, 2> named_devices;
  std::array<std::vector<NetworkAddress>, 2> addresses;
  std::array<ReplayScript, 2> replays;  // a replay: port's log, read whole
  double replay_speed = 1;
};

// 0 when both ports are ready; else the exit status, and the reason appended to `err` (a
// malformed DORVA_COMn: 2; a device, host or replay that cannot be had: 1).
int wire_ports(const CommandLine& line, Wiring& wiring, std::string& err);

}  // namespace host
