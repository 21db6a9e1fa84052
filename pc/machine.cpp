#include "pc/machine.hpp"

#include <algorithm>
#include <array>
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

constexpr bool is_line_status_port(std::uint16_t port) {
  return port == com_ports[0].base + Uart8250::lsr || port == com_ports[1].base + Uart8250::lsr;
}

std::size_t com_index(int com) {
  if (com != 1 && com != 2) throw std::out_of_range("no COM" + std::to_string(com));
  return static_cast<std::size_t>(com - 1);
}

// Inside the scheduler "nothing scheduled" is Instant::max(), so the folding of the devices'
// next events needs no std::optional, which GCC builds through the stack on every return.
constexpr Instant never = Instant::max();

std::optional<Instant> scheduled(Instant at) {
  if (at == never) return std::nullopt;
  return at;
}

}  // namespace

struct Machine::Impl {
  Impl(Clock& c, Idler& i) : clock(c), clock_time(c.time_source()), idler(i) {}

  // The clock as every boundary reads it.
  Instant now() const { return clock_time != nullptr ? *clock_time : clock.now(); }

  Clock& clock;
  const Instant* clock_time;  // clock.time_source()
  Idler& idler;
  IoBus bus;
  Pic8259 pic;
  Cpu cpu;
  Console console;
  BiosKeyboard keyboard;
  std::array<std::unique_ptr<Uart8250>, 2> uarts;
  // The cards still in, for the boundary's loop: no test for a removed one there.
  std::array<Uart8250*, 2> fitted_uarts{};
  std::size_t fitted_count = 0;
  struct Pumped {
    Peripheral* peripheral;
    const Instant* schedule;  // peripheral->pump_schedule()
  };
  std::vector<Pumped> peripherals;

  // A boundary skips the devices while nothing can be due: before `quiet_until`, and while every
  // watched schedule (instants that change on their own: a scripted key, a line's next byte) is
  // still in the future or held back by its floor (a byte waits for the receiver's character
  // time). A UART lowers it when its own schedule moves earlier and sets it to Instant::min()
  // when what is to be watched on it changes, as do changes of the cards and the peripherals;
  // the next boundary then looks at everything and gathers it afresh.
  Instant quiet_until = Instant::min();
  struct Watched {
    const Instant* at;
    Instant floor;  // nothing is due before this either
  };
  static constexpr std::size_t max_watched = 8;
  std::array<Watched, max_watched> watched{};
  std::size_t watched_count = 0;
  Presenter* presenter = nullptr;
  bool halted = false;

  // The earliest scheduled event of any device or peripheral, `never` for none.
  Instant next_due() const {
    Instant next = never;
    for (std::size_t i = 0; i < fitted_count; ++i) next = fitted_uarts[i]->next_event_before(next);
    for (const Pumped& p : peripherals) {
      if (const std::optional<Instant> due = p.peripheral->next_due(); due && *due < next) {
        next = *due;
      }
    }
    return next;
  }
  // A key the program would find; an empty queue needs no look at its codes.
  bool key_waiting() { return !keyboard.empty() && keyboard.peek(); }

  void refit_uarts() {
    fitted_count = 0;
    for (const std::unique_ptr<Uart8250>& uart : uarts) {
      if (uart) fitted_uarts[fitted_count++] = uart.get();
    }
    quiet_until = Instant::min();
  }

  // The bound keeps a handler that re-raises its own request from holding the boundary for ever.
  [[gnu::noinline]] void take_interrupts() {
    for (int taken = 0; taken < 8 && pic.int_output() && cpu.interruptible(); ++taken) {
      cpu.hardware_interrupt(pic.acknowledge());
    }
  }

  bool devices_quiet(Instant now) const {
    if (now >= quiet_until) return false;
    for (std::size_t i = 0; i < watched_count; ++i) {
      if (std::max(*watched[i].at, watched[i].floor) <= now) return false;
    }
    return true;
  }
  // The devices' part of a boundary: peripherals pumped, UARTs brought up to `now`, and then
  // what they are waiting for gathered for the boundaries that follow.
  [[gnu::noinline]] void pump_and_sync(Instant now) {
    // By index: a peripheral's pump may add or remove peripherals. One that shows its schedule
    // is pumped only when its work is due.
    for (std::size_t i = 0; i < peripherals.size(); ++i) {
      const Pumped p = peripherals[i];
      if (p.schedule == nullptr || *p.schedule <= now) p.peripheral->pump(now);
    }
    for (std::size_t i = 0; i < fitted_count; ++i) fitted_uarts[i]->sync(now);

    // Gathered in locals (the instants are 64-bit integers, which the count could alias).
    Instant quiet = Instant::max();
    std::size_t count = 0;
    const auto watch = [&](const Instant* schedule, Instant floor) {
      if (count == max_watched) {
        quiet = Instant::min();  // too many to watch: every boundary looks at all
      } else {
        watched[count++] = {schedule, floor};
      }
    };
    for (const Pumped& p : peripherals) {
      if (p.schedule == nullptr) {
        quiet = Instant::min();  // pumped at every boundary
      } else {
        watch(p.schedule, Instant::min());
      }
    }
    for (std::size_t i = 0; i < fitted_count; ++i) {
      const Uart8250& uart = *fitted_uarts[i];
      quiet = std::min(quiet, uart.quiet_until());
      if (const Instant* schedule = uart.receive_watch()) watch(schedule, uart.receive_floor());
    }
    quiet_until = quiet;
    watched_count = count;
  }
};

Machine::Machine(Clock& clock, Idler& idler) : impl_(std::make_unique<Impl>(clock, idler)) {
  impl_->bus.map(Pic8259::command_port, 2, impl_->pic);
  for (std::size_t i = 0; i < com_ports.size(); ++i) {
    auto uart = std::make_unique<Uart8250>(clock, &impl_->pic, com_ports[i].irq);
    uart->on_schedule_change(&impl_->quiet_until);
    impl_->bus.map(com_ports[i].base, Uart8250::register_count, *uart);
    impl_->uarts[i] = std::move(uart);
  }
  impl_->refit_uarts();
}

Machine::~Machine() = default;

Clock& Machine::clock() {
  return impl_->clock;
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
  impl_->refit_uarts();
}

void Machine::attach_line(int com, SerialLine* line) {
  uart(com).attach(line);
}

void Machine::add_peripheral(Peripheral& peripheral) {
  impl_->peripherals.push_back({&peripheral, peripheral.pump_schedule()});
  impl_->quiet_until = Instant::min();
}

void Machine::remove_peripheral(Peripheral& peripheral) {
  std::erase_if(impl_->peripherals,
                [&](const Impl::Pumped& p) { return p.peripheral == &peripheral; });
  impl_->quiet_until = Instant::min();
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
  const Instant now = m.now();
  if (!m.devices_quiet(now)) m.pump_and_sync(now);
  // The hot path: one test of the 8259A's INT output and the CPU's readiness.
  if (m.pic.int_output() && m.cpu.interruptible()) m.take_interrupts();
  if (m.presenter != nullptr) m.presenter->present(m.console, now, false);
}

std::uint8_t Machine::in(std::uint16_t port) {
  boundary();
  const std::uint8_t value = impl_->bus.read(port);
  if ((value & Uart8250::lsr_thre) == 0 && is_line_status_port(port)) {
    const std::size_t i = port == com_ports[0].base + Uart8250::lsr ? 0 : 1;
    if (impl_->uarts[i]) wait_for_next_event();
  }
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
  if (impl_->presenter != nullptr) {
    impl_->presenter->present_before_wait(impl_->console, impl_->clock.now(), until);
  }
  impl_->idler.idle(until);
}

void Machine::wait_until(Instant deadline) {
  for (;;) {
    throw_if_halted();
    boundary();
    if (impl_->clock.now() >= deadline) return;
    pause(std::min(deadline, impl_->next_due()));
  }
}

void Machine::wait_for_key() {
  for (;;) {
    throw_if_halted();
    boundary();
    if (impl_->key_waiting()) return;
    pause(scheduled(impl_->next_due()));
  }
}

void Machine::idle_once() {
  throw_if_halted();
  boundary();
  // With a key waiting the program has work to do: the idle call returns at once.
  if (impl_->key_waiting()) return;
  pause(scheduled(impl_->next_due()));
  throw_if_halted();
  boundary();
}

void Machine::wait_for_next_event() {
  // Unlike the idle call, a key waiting changes nothing here: the program polls a device.
  throw_if_halted();
  boundary();
  pause(next_due());
  throw_if_halted();
  boundary();
}

std::optional<Instant> Machine::next_due() const {
  return scheduled(impl_->next_due());
}

void Machine::halt() {
  impl_->halted = true;
}
bool Machine::halted() const {
  return impl_->halted;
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
