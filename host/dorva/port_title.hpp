// The port the system uses, as the terminal's title names it: "COM2 /dev/ttyUSB0". The port in
// use is the one whose interrupt the system let through at the PIC (it does so for its port
// alone, and again for the other after F3); before it armed one, none.
#pragma once

#include <array>
#include <string>

#include "host/ports/port_wiring.hpp"
#include "pc/machine.hpp"

namespace host {

class PortTitle {
 public:
  explicit PortTitle(const std::array<PortWiring, 2>& ports);
  // Empty while the system uses no port.
  std::string operator()(pc::Machine& machine) const;

 private:
  std::array<std::string, 2> names_;  // "COM1 /dev/ttyS0", ...
};

}  // namespace host
