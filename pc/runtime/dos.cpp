// The DOS C run-time's machine calls on the active machine. Each begins with an instruction
// boundary, where pending interrupts are taken.
#include "pc/runtime/dos.hpp"

#include <chrono>
#include <cstdint>

#include "pc/cpu.hpp"
#include "pc/machine.hpp"

namespace {

// x86 port addresses are 16 bits wide (DX).
std::uint16_t port_address(int port) {
  return static_cast<std::uint16_t>(port & 0xFFFF);
}

}  // namespace

unsigned char inportb(int port) {
  return pc::active_machine().in(port_address(port));
}

void outportb(int port, unsigned char value) {
  pc::active_machine().out(port_address(port), value);
}

interrupt_handler getvect(int vector) {
  pc::Machine& machine = pc::active_machine();
  machine.boundary();
  return machine.cpu().vector(vector);
}

void setvect(int vector, interrupt_handler handler) {
  pc::Machine& machine = pc::active_machine();
  machine.boundary();
  machine.cpu().set_vector(vector, handler);
}

void disable() {
  pc::Machine& machine = pc::active_machine();
  machine.boundary();
  machine.cpu().set_interrupt_flag(false);
}

void enable() {
  pc::Machine& machine = pc::active_machine();
  machine.boundary();
  machine.cpu().set_interrupt_flag(true);
}

void delay(unsigned ms) {
  pc::Machine& machine = pc::active_machine();
  machine.wait_until(machine.clock().now() + std::chrono::milliseconds(ms));
}

void geninterrupt(int vector) {
  pc::Machine& machine = pc::active_machine();
  machine.boundary();
  machine.cpu().software_interrupt(vector);
}
