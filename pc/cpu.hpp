// The CPU as the program's interrupts see it: the 256-entry interrupt vector table, the
// interrupt flag, and whether a hardware-interrupt handler is running.
//
// A hardware interrupt enters its handler with the interrupt flag cleared and restores the flag
// when the handler returns, as INT and IRET do; the machine takes no hardware interrupt while a
// handler runs, so a handler never interrupts itself. At power-on every vector holds a default
// handler: the IRQ vectors 0x08-0x0F acknowledge the interrupt (EOI to the 8259A) and return, as
// the BIOS's do; vector 0x28, the DOS idle interrupt, lets the machine idle once; every other
// vector returns at once.
#pragma once

#include <array>

#include "pc/runtime/dos.hpp"

namespace pc {

class Cpu {
 public:
  static constexpr int vector_count = 256;
  static constexpr int dos_idle_vector = 0x28;

  Cpu();

  interrupt_handler vector(int n) const;
  void set_vector(int n, interrupt_handler handler);
  // The power-on handler of vector n.
  static interrupt_handler default_handler(int n);

  bool interrupt_flag() const { return interrupt_flag_; }
  void set_interrupt_flag(bool on) { interrupt_flag_ = on; }
  bool handler_running() const { return handler_depth_ > 0; }
  // A hardware interrupt could be taken now.
  bool interruptible() const { return interrupt_flag_ && handler_depth_ == 0; }

  // Enter the handler of a hardware interrupt: flag cleared, restored on return (even when the
  // handler unwinds with MachineHalt).
  void hardware_interrupt(int vector);
  // INT n from the program: the handler runs with the flag as it is, like DOS's own handlers,
  // which re-enable interrupts at once.
  void software_interrupt(int vector);

 private:
  std::array<interrupt_handler, vector_count> vectors_{};
  bool interrupt_flag_ = true;
  int handler_depth_ = 0;
};

}  // namespace pc
