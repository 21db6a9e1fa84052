/*
 * Drives the system from a test as a user and a far end would: input is queued on the virtual PC,
 * then the program runs until it waits again, so a test can look at the screen as soon as a helper
 * returns. Bus traces take a device's place on the I/O bus, pass accesses through and append them
 * to a log that several traces may share, which gives one common order. The log and the device
 * must outlive the trace.
 */
#include "tests/system/system_harness.hpp"

#include <gtest/gtest.h>

#include <iomanip>

#include "core/main_loop.hpp"
#include "pc/cpu.hpp"
#include "pc/machine.hpp"

namespace dorva::test {

SystemOnPc::SystemOnPc(bool start_now) {
  if (start_now) start();
}

void SystemOnPc::start() {
  // This only hands over the program; its first instruction executes in run().
  pc.start([] { dorva::main(); });
  run();
}

pc::VirtualPc::Stop SystemOnPc::run() {
  const pc::VirtualPc::Stop stop = pc.run_until_idle();
  // Only run_for sets a time limit, so a run until idle must end starved or returned.
  EXPECT_NE(stop, pc::VirtualPc::Stop::time_up);
  return stop;
}

void SystemOnPc::press(pc::Key key, pc::Mod mod) {
  pc.press(key, mod);
  run();
}

void SystemOnPc::type(std::string_view text) {
  pc.type(text);
  run();
}

void SystemOnPc::key_code(std::uint16_t bios_code) {
  pc.key_code(bios_code);
  run();
}

std::string SystemOnPc::row_codes(int r) const {
  std::string codes;
  for (int col = 1; col <= 80; ++col) codes.push_back(static_cast<char>(pc.char_at(col, r)));
  // For a blank row the search gives npos, and npos + 1 wraps to 0, so the whole string is erased.
  codes.erase(codes.find_last_not_of(' ') + 1);
  return codes;
}

bool SystemOnPc::row_attr(int r, std::uint8_t attr, int first, int last) const {
  for (int col = first; col <= last; ++col) {
    if (pc.attr_at(col, r) != attr) return false;
  }
  return true;
}

bool SystemOnPc::rows_blank(int first, int last) const {
  for (int r = first; r <= last; ++r) {
    if (!row_codes(r).empty()) return false;
  }
  return true;
}

// Google Test finds this by name for failure messages; a write of 0x83 to 0x2FB with interrupts
// off prints as "out 2fb = 83 [cli]".
void PrintTo(const Access& a, std::ostream* os) {
  *os << (a.write ? "out " : "in  ") << std::hex << std::setw(3) << std::setfill('0') << a.port
      << " = " << std::setw(2) << unsigned{a.value} << std::dec
      << (a.interrupts_enabled ? "" : " [cli]") << (a.in_handler ? " [handler]" : "");
}

BusTrace::BusTrace(pc::Machine& machine, pc::IoDevice& device, std::uint16_t first,
                   std::uint16_t count, AccessLog& log)
    : machine_(machine), device_(device), first_(first), count_(count), log_(log) {
  // The device gives up its ports before the trace claims them; the destructor swaps them back the
  // same way.
  machine_.bus().unmap(device_);
  machine_.bus().map(first_, count_, *this);
}

BusTrace::~BusTrace() {
  machine_.bus().unmap(*this);
  machine_.bus().map(first_, count_, device_);
}

std::uint8_t BusTrace::io_read(std::uint16_t offset) {
  // Read exactly once, since reading a device register can change its state.
  const std::uint8_t value = device_.io_read(offset);
  const Access access{static_cast<std::uint16_t>(first_ + offset), false, value,
                      machine_.cpu().interrupt_flag(), machine_.cpu().handler_running()};
  log_.push_back(access);
  if (read_hook_) read_hook_(access);
  return value;
}

void BusTrace::io_write(std::uint16_t offset, std::uint8_t value) {
  // The device takes the value before the hook runs, so a hook can act on the new state, such as
  // an open divisor latch.
  device_.io_write(offset, value);
  const Access access{static_cast<std::uint16_t>(first_ + offset), true, value,
                      machine_.cpu().interrupt_flag(), machine_.cpu().handler_running()};
  log_.push_back(access);
  if (hook_) hook_(access);
}

BoundaryProbe::BoundaryProbe(pc::Machine& machine, std::function<bool()> check)
    : check_(std::move(check)), event_(machine.scheduler(), this, [](void* self, pc::Instant) {
        auto* probe = static_cast<BoundaryProbe*>(self);
        // A false check arms the event for the next boundary; a true one leaves it unarmed, and
        // running() turns false.
        if (!probe->check_()) probe->start();
      }) {}

std::vector<Access> plain(const std::vector<Access>& accesses) {
  std::vector<Access> out;
  for (Access a : accesses) {
    a.interrupts_enabled = true;
    a.in_handler = false;
    out.push_back(a);
  }
  return out;
}

}  // namespace dorva::test
