#include "pc/cpu.hpp"

#include <stdexcept>
#include <string>

#include "pc/io_bus.hpp"
#include "pc/machine.hpp"
#include "pc/pic8259.hpp"

namespace pc {
namespace {

// The BIOS's handler for an IRQ nobody claimed: a non-specific EOI, then return.
void default_irq_handler() {
  active_machine().bus().write(Pic8259::command_port, 0x20);
}

// DOS's idle interrupt: the machine may sit still until its next event.
void default_dos_idle() {
  active_machine().idle_once();
}

void default_return() {}

int checked(int n) {
  if (n < 0 || n >= Cpu::vector_count) {
    throw std::out_of_range("interrupt vector " + std::to_string(n));
  }
  return n;
}

}  // namespace

Cpu::Cpu() {
  for (int n = 0; n < vector_count; ++n) {
    vectors_[static_cast<std::size_t>(n)] = default_handler(n);
  }
}

interrupt_handler Cpu::default_handler(int n) {
  if (n >= Pic8259::vector_base && n < Pic8259::vector_base + 8) return default_irq_handler;
  if (n == dos_idle_vector) return default_dos_idle;
  return default_return;
}

interrupt_handler Cpu::vector(int n) const {
  return vectors_[static_cast<std::size_t>(checked(n))];
}

void Cpu::set_vector(int n, interrupt_handler handler) {
  vectors_[static_cast<std::size_t>(checked(n))] = handler;
}

void Cpu::hardware_interrupt(int n) {
  // INTA's answer is always one of the 8259A's vectors, 8 to 15.
  const interrupt_handler handler = vectors_[static_cast<std::size_t>(n & 0xFF)];
  // A null vector would send a real PC into the weeds; here it is a fault in the program.
  if (handler == nullptr)
    throw std::logic_error("interrupt through null vector " + std::to_string(n));
  struct Frame {  // what INT pushes and IRET pops
    Cpu& cpu;
    bool flag;
    ~Frame() {
      cpu.interrupt_flag_ = flag;
      --cpu.handler_depth_;
    }
  } frame{*this, interrupt_flag_};
  interrupt_flag_ = false;
  ++handler_depth_;
  handler();
}

void Cpu::software_interrupt(int n) {
  const interrupt_handler handler = vector(n);
  if (handler == nullptr)
    throw std::logic_error("interrupt through null vector " + std::to_string(n));
  handler();
}

}  // namespace pc
