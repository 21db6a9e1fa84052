// The PC stand-in: one machine of devices on an I/O bus, a CPU side with a vector table and an
// interrupt flag, a text console and the BIOS keyboard queue, all on one clock.
//
// Principles of operation. The program runs on one thread and reaches the machine only through
// the run-time calls (pc/runtime/). Each call begins at an instruction boundary (`boundary`):
// what the scheduler holds is run when its next instant has come (one comparison when nothing
// is due), then a pending, unmasked interrupt is taken while the interrupt flag is set and no
// handler runs. Waits (`wait_until`, `wait_for_key`, `idle_once`) repeat that until they are
// satisfied, and in between hand the time to the Idler up to the scheduler's next instant, so
// nothing ever spins. The devices and whatever stands behind them arm their own events in the
// scheduler (pc/scheduler.hpp); nothing is polled at a boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "pc/host_hooks.hpp"
#include "pc/scheduler.hpp"
#include "pc/serial_line.hpp"
#include "pc/time.hpp"

namespace pc {

class IoBus;
class Pic8259;
class Uart8250;
class Console;
class BiosKeyboard;
class Cpu;

class Machine {
 public:
  // Power-on: both UARTs (COM1 at 0x3F8 on IRQ 4, COM2 at 0x2F8 on IRQ 3) with nothing behind
  // them, the 8259A at 0x20/0x21, default handlers in every vector, a blank console.
  Machine(Clock& clock, Idler& idler);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Clock& clock();
  Scheduler& scheduler();
  IoBus& bus();
  Pic8259& pic();
  Cpu& cpu();
  Console& console();
  const Console& console() const;
  BiosKeyboard& keyboard();

  // COM1 or COM2. remove_uart takes the card out: its ports then read 0xFF and ignore writes.
  Uart8250& uart(int com);
  bool has_uart(int com) const;
  void remove_uart(int com);
  // What stands behind a UART; nullptr means nothing (what it sends is lost, nothing arrives).
  void attach_line(int com, SerialLine* line);

  // Told before every wait; nullptr for none.
  void set_presenter(Presenter* presenter);

  // A key from the host or a script; false (and the bell) when the BIOS queue is full.
  bool type_key(std::uint16_t bios_code);

  // --- What the run-time calls are made of ---
  // One instruction boundary.
  void boundary();
  // inportb/outportb: a boundary, then the bus access. A read that the device marks as a poll
  // (Scheduler::note_poll: a UART's LSR with THRE clear) is followed by a wait for the next
  // event, so a polling loop never spins.
  std::uint8_t in(std::uint16_t port);
  void out(std::uint16_t port, std::uint8_t value);
  // Waits that take interrupts as they fall due.
  void wait_until(Instant deadline);  // delay
  void wait_for_key();                // bioskey(0), cscanf
  void idle_once();                   // int 28h; bioskey(1) that finds no key
  // A busy-wait that cannot end before the devices' next event (a transmitter poll): the machine
  // waits up to that event instead of letting the program spin.
  void wait_for_next_event();

  // The scheduler's next instant (it may lie in the past: due now); nothing while no event is
  // armed.
  std::optional<Instant> next_due() const;

  // Stop the program: every wait from now on throws MachineHalt.
  void halt();
  bool halted() const;

 private:
  void throw_if_halted() const;
  void pause(std::optional<Instant> until);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The machine that the run-time calls act on. There is one at a time, made current for the
// program's whole run by whoever starts it (the live start-up, or a test's virtual PC).
namespace machine_detail {
extern Machine* active;
[[noreturn]] void no_active_machine();
}  // namespace machine_detail

// Every run-time call starts here.
inline Machine& active_machine() {
  if (machine_detail::active == nullptr) [[unlikely]]
    machine_detail::no_active_machine();
  return *machine_detail::active;
}
inline bool has_active_machine() {
  return machine_detail::active != nullptr;
}

// A line behind a UART for as long as this lives; then the card has nothing behind it.
class AttachedLine {
 public:
  AttachedLine(Machine& machine, int com, SerialLine& line);
  ~AttachedLine();
  AttachedLine(const AttachedLine&) = delete;
  AttachedLine& operator=(const AttachedLine&) = delete;

 private:
  Machine& machine_;
  int com_;
};

class ActiveMachine {
 public:
  explicit ActiveMachine(Machine& machine);
  ~ActiveMachine();
  ActiveMachine(const ActiveMachine&) = delete;
  ActiveMachine& operator=(const ActiveMachine&) = delete;

 private:
  Machine* previous_;
};

}  // namespace pc
