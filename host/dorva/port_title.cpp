/*
 * Builds both titles once, then picks one per call from the interrupt mask, where a clear bit
 * means let through.
 */
#include "host/dorva/port_title.hpp"

#include "pc/pic8259.hpp"
#include "pc/uart8250.hpp"

namespace host {

PortTitle::PortTitle(const std::array<PortWiring, 2>& ports) {
  for (int com = 1; com <= 2; ++com) {
    const auto i = static_cast<std::size_t>(com - 1);
    names_[i] = port_name(com) + " " + describe_port(ports[i]);
  }
}

std::string PortTitle::operator()(pc::Machine& machine) const {
  const std::uint8_t masked = machine.pic().imr();
  // COM2 is tried first, so it wins if both are unmasked: with IRQ 3 and mask 0xF7, 0xF7 & 0x08 is
  // 0.
  for (int com = 2; com >= 1; --com)
    if (machine.has_uart(com) && (masked & (1u << machine.uart(com).irq())) == 0)
      return names_[static_cast<std::size_t>(com - 1)];
  return {};
}

}  // namespace host
