// What stands behind COM1 and COM2 for a run: the line of each port's kind, made from its wiring
// (each registers its own fd, timers and events with the loop as it is made), logged where
// --log and --log-stamped ask, and attached to the machine's UART; a port wired to nothing has
// no UART at all. Everything is undone in reverse order when this goes.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "host/dorva/port_setup.hpp"
#include "host/lines/line_context.hpp"
#include "host/ports/logged_line.hpp"
#include "pc/machine.hpp"
#include "pc/serial_line.hpp"

namespace host {

class PortLines {
 public:
  PortLines(pc::Machine& machine, Wiring& wiring, const LineContext& context, LineLogs logs);
  ~PortLines();
  PortLines(const PortLines&) = delete;
  PortLines& operator=(const PortLines&) = delete;

 private:
  std::array<std::unique_ptr<pc::SerialLine>, 2> lines_;
  std::array<std::unique_ptr<LoggedLine>, 2> logged_;
  std::vector<std::unique_ptr<pc::AttachedLine>> attached_;
};

}  // namespace host
