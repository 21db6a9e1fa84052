// The text-console run time on the active machine. Every call is an instruction boundary: pending
// interrupts are taken before the console is touched, so reception goes on while a program writes.
// cscanf waits for each key as bioskey(0) does, taking interrupts while it waits.
#include "pc/runtime/conio.hpp"

#include "pc/console.hpp"
#include "pc/keyboard.hpp"
#include "pc/machine.hpp"

namespace {

pc::Console& console_at_boundary() {
  pc::Machine& machine = pc::active_machine();
  machine.boundary();
  return machine.console();
}

class ConsoleSink final : public pc::ByteSink {
 public:
  explicit ConsoleSink(pc::Console& console) : console_(console) {}
  void put(std::uint8_t byte) override { console_.put(byte); }
  void write(std::span<const std::uint8_t> bytes) override { console_.write(bytes); }

 private:
  pc::Console& console_;
};

// Keys for cscanf: the next one from the BIOS queue, waiting (and taking interrupts) until one
// is there. Each key taken is removed, the one that ends an entry included.
class BiosKeySource final : public pc::KeySource {
 public:
  explicit BiosKeySource(pc::Machine& machine) : machine_(machine) {}
  std::uint16_t next_key() override {
    machine_.boundary();
    for (;;) {
      if (const auto key = machine_.keyboard().pop()) return *key;
      machine_.wait_for_key();
    }
  }

 private:
  pc::Machine& machine_;
};

}  // namespace

void window(int left, int top, int right, int bottom) {
  console_at_boundary().window(left, top, right, bottom);
}

void textcolor(int color) {
  console_at_boundary().textcolor(color);
}

void textbackground(int color) {
  console_at_boundary().textbackground(color);
}

void clrscr() {
  console_at_boundary().clrscr();
}

int putch(int c) {
  console_at_boundary().put(static_cast<std::uint8_t>(c & 0xFF));
  return c & 0xFF;
}

namespace pc::conio_detail {

int vcprintf(std::string_view format, std::span<const FormatArg> args,
             format_detail::FormatShape shape, const format_detail::FormatPlan& plan) {
  Console& console = console_at_boundary();
  // Plain text and a lone "%c" (every received byte in CHAR format) produce exactly these bytes
  // through the formatter too; they skip it.
  switch (shape) {
    case format_detail::FormatShape::text:
      console.write(std::span(reinterpret_cast<const std::uint8_t*>(format.data()), format.size()));
      return static_cast<int>(format.size());
    case format_detail::FormatShape::one_char:
      console.put(static_cast<std::uint8_t>(args[0].bits & 0xFFu));
      return 1;
    case format_detail::FormatShape::general:
      break;
  }
  ConsoleSink sink(console);
  return format_to(sink, format, plan, args);
}

int vcscanf(std::string_view format, std::span<const ScanArg> args) {
  Machine& machine = active_machine();
  machine.boundary();
  ConsoleSink echo(machine.console());
  BiosKeySource keys(machine);
  return scan_keys(keys, echo, format, args);
}

}  // namespace pc::conio_detail
