#include "pc/machine.hpp"

#include <utility>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>

#include "pc/console.hpp"
#include "pc/cpu.hpp"
#include "pc/io_bus.hpp"
#include "pc/keyboard.hpp"
#include "pc/pic8259.hpp"
#include "pc/uart8250.hpp"

namespace pc {
namespace {

struct ComPort {
  std::uint16_t base;
  int irq;
};
constexpr std::array<ComPort, 2> com_ports{{{0x3F8, 4}, {0x2F8, 3}}};

std::size_t com_index(int com) {
  if (com != 1 && com != 2) throw std::out_of_range("no COM" + std::to_string(com));
  return static_cast<std::size_t>(com - 1);
}

std::optional<Instant> scheduled(Instant at) {
  if (at == Instant::max()) return std::nullopt;
  return at;
}

}  // namespace

struct Machine::Impl {
  Impl(Clock& c, Idler& i) : clock(c), idler(i) {}

  Clock& clock;
  Idler& idler;
  Scheduler scheduler;
  IoBus bus;
  Pic8259 pic;
  Cpu cpu;
  Console console;
  BiosKeyboard keyboard;
  std::array<std::unique_ptr<Uart8250>, 2> uarts;
  Presenter* presenter = nullptr;
  bool halted = false;
  // A handler ran since the program's last wait ended: an idle call then returns at once.
  bool interrupted = false;

  // A key the program would find; an empty queue needs no look at its codes.
  bool key_waiting() { return !keyboard.empty() && keyboard.peek(); }

  // The bound keeps a handler that re-raises its own request from holding the boundary for ever.
  void take_interrupts() {
    for (int taken = 0; taken < 8 && pic.int_output() && cpu.interruptible(); ++taken) {
      cpu.hardware_interrupt(pic.acknowledge());
      interrupted = true;
    }
  }
};

Machine::Machine(Clock& clock, Idler& idler) : impl_(std::make_unique<Impl>(clock, idler)) {
  impl_->bus.map(Pic8259::command_port, 2, impl_->pic);
  for (std::size_t i = 0; i < com_ports.size(); ++i) {
    auto uart = std::make_unique<Uart8250>(clock, impl_->scheduler, &impl_->pic, com_ports[i].irq);
    impl_->bus.map(com_ports[i].base, Uart8250::register_count, *uart);
    impl_->uarts[i] = std::move(uart);
  }
}

Machine::~Machine() = default;

Clock& Machine::clock() {
  return impl_->clock;
}
Scheduler& Machine::scheduler() {
  return impl_->scheduler;
}
IoBus& Machine::bus() {
  return impl_->bus;
}
Pic8259& Machine::pic() {
  return impl_->pic;
}
Cpu& Machine::cpu() {
  return impl_->cpu;
}
Console& Machine::console() {
  return impl_->console;
}
const Console& Machine::console() const {
  return impl_->console;
}
BiosKeyboard& Machine::keyboard() {
  return impl_->keyboard;
}

Uart8250& Machine::uart(int com) {
  const std::unique_ptr<Uart8250>& uart = impl_->uarts[com_index(com)];
  if (!uart) throw std::out_of_range("COM" + std::to_string(com) + " has been removed");
  return *uart;
}

bool Machine::has_uart(int com) const {
  return (com == 1 || com == 2) && impl_->uarts[com_index(com)] != nullptr;
}

void Machine::remove_uart(int com) {
  std::unique_ptr<Uart8250>& uart = impl_->uarts[com_index(com)];
  if (!uart) return;
  impl_->bus.unmap(*uart);
  impl_->pic.set_irq(uart->irq(), false);
  uart.reset();
}

void Machine::attach_line(int com, SerialLine* line) {
  uart(com).attach(line);
}

void Machine::set_presenter(Presenter* presenter) {
  impl_->presenter = presenter;
}

bool Machine::type_key(std::uint16_t bios_code) {
  if (impl_->keyboard.push(bios_code)) return true;
  impl_->console.ring_bell();  // the BIOS beeps at a key that finds its buffer full
  return false;
}

// --- Instruction boundaries ---

void Machine::boundary() {
  Impl& m = *impl_;
  m.scheduler.run_due(m.clock.now());
  // One test of the 8259A's INT output and the CPU's readiness.
  if (m.pic.int_output() && m.cpu.interruptible()) m.take_interrupts();
}

std::uint8_t Machine::in(std::uint16_t port) {
  boundary();
  Scheduler& scheduler = impl_->scheduler;
  scheduler.take_poll();  // only this read counts
  const std::uint8_t value = impl_->bus.read(port);
  if (scheduler.take_poll()) wait_for_next_event();
  return value;
}

void Machine::out(std::uint16_t port, std::uint8_t value) {
  boundary();
  impl_->bus.write(port, value);
}

// --- Waits ---
// Each wait repeats: a boundary, its test, the presenter told that the program is about to sit
// still, then the idler up to the next scheduled event.

void Machine::throw_if_halted() const {
  if (impl_->halted) throw MachineHalt{};
}

void Machine::pause(std::optional<Instant> until) {
  const Instant now = impl_->clock.now();
  // An event armed for an instant already past (Instant::min(): the next boundary) is due now:
  // the wait ends at once, and neither the presenter nor the idler sees an instant before now.
  if (until && *until < now) until = now;
  if (impl_->presenter != nullptr)
    impl_->presenter->present_before_wait(impl_->console, now, until);
  impl_->idler.idle(until);
}

void Machine::wait_until(Instant deadline) {
  for (;;) {
    throw_if_halted();
    boundary();
    if (impl_->clock.now() >= deadline) break;
    pause(std::min(deadline, impl_->scheduler.next()));
  }
  impl_->interrupted = false;  // the program runs on from here and sees what the handlers did
}

void Machine::wait_for_key() {
  for (;;) {
    throw_if_halted();
    boundary();
    if (impl_->key_waiting()) break;
    pause(scheduled(impl_->scheduler.next()));
  }
  impl_->interrupted = false;
}

void Machine::idle_once() {
  // The call that idles (bioskey, int 28h) has just been a boundary.
  throw_if_halted();
  // With a key waiting the program has work to do: the idle call returns at once. So it does
  // when a handler ran since the program last waited (in the boundary of this very call, say):
  // what it stored (a byte in the receive ring) is for the program to see before it idles.
  if (impl_->key_waiting()) return;
  if (std::exchange(impl_->interrupted, false)) return;
  pause(scheduled(impl_->scheduler.next()));
  throw_if_halted();
  boundary();
  impl_->interrupted = false;
}

void Machine::wait_for_next_event() {
  // Unlike the idle call, a key waiting changes nothing here: the program polls a device.
  throw_if_halted();
  boundary();
  pause(next_due());
  throw_if_halted();
  boundary();
  impl_->interrupted = false;
}

std::optional<Instant> Machine::next_due() const {
  return scheduled(impl_->scheduler.next());
}

void Machine::halt() {
  impl_->halted = true;
}
bool Machine::halted() const {
  return impl_->halted;
}

AttachedLine::AttachedLine(Machine& machine, int com, SerialLine& line)
    : machine_(machine), com_(com) {
  machine_.attach_line(com_, &line);
}

AttachedLine::~AttachedLine() {
  if (machine_.has_uart(com_)) machine_.attach_line(com_, nullptr);
}

// --- The active machine ---

namespace machine_detail {
Machine* active = nullptr;

void no_active_machine() {
  throw std::logic_error("no machine is running the program");
}
}  // namespace machine_detail

ActiveMachine::ActiveMachine(Machine& machine) : previous_(machine_detail::active) {
  machine_detail::active = &machine;
}
ActiveMachine::~ActiveMachine() {
  machine_detail::active = previous_;
}

}  // namespace pc
