/*
 * Builds each port's line from its wiring, wraps it in a logger when a log is asked for, and
 * attaches the outermost object to the machine. The wiring is used up on the way: opened devices,
 * addresses and replay scripts are moved out of it, so one Wiring serves one PortLines. Each layer
 * is handed a reference to the one beneath it, which is why teardown starts at the attachments.
 */
#include "host/dorva/port_lines.hpp"

#include "board/simulated_board.hpp"
#include "host/lines/device_line.hpp"
#include "host/lines/loopback_line.hpp"
#include "host/lines/network_line.hpp"
#include "host/lines/replay_line.hpp"

namespace host {

namespace {

std::unique_ptr<pc::SerialLine> make_line(int com, Wiring& wiring, const LineContext& context) {
  const auto i = static_cast<std::size_t>(com - 1);
  const PortWiring& port = wiring.ports[i];
  switch (port.kind) {
    case PortWiring::Kind::none:
      return nullptr;
    case PortWiring::Kind::loopback:
      return std::make_unique<LoopbackLine>();
    case PortWiring::Kind::sim:
      return std::make_unique<board::SimulatedBoard>();
    case PortWiring::Kind::device:
      return std::make_unique<DeviceLine>(com, port.path, std::move(wiring.named_devices[i]),
                                          context);
    case PortWiring::Kind::rfc2217:
    case PortWiring::Kind::socket:
      return std::make_unique<NetworkLine>(com, port, std::move(wiring.addresses[i]), context);
    case PortWiring::Kind::replay:
      return std::make_unique<ReplayLine>(com, port.path, std::move(wiring.replays[i]),
                                          wiring.replay_speed, context);
  }
  return nullptr;
}

}  // namespace

PortLines::PortLines(pc::Machine& machine, Wiring& wiring, const LineContext& context,
                     LineLogs logs) {
  for (int com = 1; com <= 2; ++com) {
    const auto i = static_cast<std::size_t>(com - 1);
    lines_[i] = make_line(com, wiring, context);
    // A null line comes from kind none; attached_ then gets no entry, so its indexes do not follow
    // port numbers.
    if (!lines_[i]) {
      machine.remove_uart(com);
      continue;
    }
    // The session's logs take each byte where it enters or leaves the UART.
    if (logs.stamped != nullptr) logs.stamped->name_port(com, describe_port(wiring.ports[i]));
    if (logs.raw != nullptr || logs.stamped != nullptr)
      logged_[i] = std::make_unique<LoggedLine>(*lines_[i], logs, com, context.clock);
    pc::SerialLine& line = logged_[i] ? *logged_[i] : *lines_[i];
    attached_.push_back(std::make_unique<pc::AttachedLine>(machine, com, line));
  }
}

// A vector does not promise back-to-front destruction, so the loop takes COM2's attachment off
// before COM1's; the members then go in reverse of declaration, loggers before the lines they
// wrap.
PortLines::~PortLines() {
  while (!attached_.empty()) attached_.pop_back();
}

}  // namespace host
