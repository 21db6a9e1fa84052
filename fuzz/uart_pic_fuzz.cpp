// Sequences of port reads and writes into the 8250 UART and the 8259A, with time passing and a
// far end offering bytes. After every step:
//   - IIR holds one of the 8250's five values, and the UART's interrupt output is up exactly
//     when IIR shows an interrupt, OUT2 is set and loop mode is off (a PC card's wiring);
//   - TEMT never shows without THRE;
//   - with a far end that holds bytes (never pushing, loop mode never used), no byte is lost or
//     repeated: each read of RBR while DR is set gives the next byte offered, and OE never shows;
//   - bytes written to THR while it was empty leave for the line in the order written;
//   - the 8259A acknowledges with a vector of its own range (8 to 15) and puts that IRQ in
//     service.
// Input: each step is an operation byte and its operands.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "pc/pic8259.hpp"
#include "pc/scheduler.hpp"
#include "pc/time.hpp"
#include "pc/uart8250.hpp"
#include "tests/virtual_pc/virtual_pc.hpp"

namespace {

using pc::Uart8250;

struct Model {
  pc::VirtualClock clock;
  pc::Scheduler scheduler;
  pc::Pic8259 pic;
  pc::ScriptedLine line{&clock};  // outlives the UART
  Uart8250 uart{clock, scheduler, &pic, 4};

  std::uint8_t lcr = 0, mcr = 0;
  bool loop_used = false, pushed = false, overwritten = false;
  std::string offered, received, written;

  bool dlab() const { return (lcr & Uart8250::lcr_dlab) != 0; }

  void write(std::uint16_t reg, std::uint8_t value) {
    scheduler.run_due(clock.now());
    if (reg == Uart8250::thr && !dlab()) {
      if ((uart.line_status() & Uart8250::lsr_thre) == 0) overwritten = true;
      if ((mcr & Uart8250::mcr_loop) == 0) written += static_cast<char>(value);
    }
    if (reg == Uart8250::lcr) lcr = value;
    if (reg == Uart8250::mcr) {
      mcr = value;
      if ((value & Uart8250::mcr_loop) != 0) loop_used = true;
    }
    uart.io_write(reg, value);
  }

  void read(std::uint16_t reg) {
    scheduler.run_due(clock.now());
    const bool data_ready = (uart.line_status() & Uart8250::lsr_dr) != 0;
    const std::uint8_t value = uart.io_read(reg);
    if (reg == Uart8250::rbr && !dlab() && data_ready) received += static_cast<char>(value);
  }

  void check() {
    const std::uint8_t iir = uart.interrupt_id();
    FUZZ_CHECK(iir == 0x01 || iir == 0x06 || iir == 0x04 || iir == 0x02 || iir == 0x00,
               "IIR " + std::to_string(iir));
    const bool out2 = (mcr & Uart8250::mcr_out2) != 0 && (mcr & Uart8250::mcr_loop) == 0;
    FUZZ_CHECK(uart.irq_output() == ((iir & 0x01) == 0 && out2),
               "IRQ " + std::to_string(uart.irq_output()) + " with IIR " + std::to_string(iir) +
                   " MCR " + std::to_string(mcr));
    const std::uint8_t lsr = uart.line_status();
    FUZZ_CHECK((lsr & Uart8250::lsr_temt) == 0 || (lsr & Uart8250::lsr_thre) != 0,
               "LSR " + std::to_string(lsr));
    if (!loop_used && !pushed) {
      FUZZ_CHECK((lsr & Uart8250::lsr_oe) == 0, "overrun from a line that holds its bytes");
      FUZZ_CHECK(offered.compare(0, received.size(), received) == 0,
                 "received bytes are not the bytes offered, in order");
    }
    if (!loop_used && !overwritten) {
      const std::string sent = line.sent_bytes();
      FUZZ_CHECK(written.compare(0, sent.size(), sent) == 0 && sent.size() <= written.size(),
                 "the line carried bytes other than those written, in order");
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Model m;
  m.uart.attach(&m.line);
  dorva::fuzz::Input in(data, size);
  for (int steps = 0; !in.empty() && steps < 512; ++steps) {
    const std::uint8_t op = in.byte();
    switch (op % 8) {
      case 0:
      case 1:
        m.write(op >> 3 & 7, in.byte());
        break;
      case 2:
      case 3:
        m.read(op >> 3 & 7);
        break;
      case 4:  // time passes: up to about 6.5 ms, so slow and fast rates both see events
        m.clock.advance(std::chrono::microseconds(in.byte() * 25 + 1));
        m.scheduler.run_due(m.clock.now());
        break;
      case 5: {  // the far end offers bytes
        const std::string bytes = in.bytes(1 + (op >> 3) % 4u);
        m.offered += bytes;
        m.line.inject(bytes);
        m.scheduler.run_due(m.clock.now());
        break;
      }
      case 6: {  // the 8259A's ports
        const std::uint8_t value = in.byte();
        if ((op & 0x08) != 0)
          m.pic.io_write(static_cast<std::uint16_t>(op >> 4 & 1), value);
        else
          m.pic.io_read(static_cast<std::uint16_t>(op >> 4 & 1));
        break;
      }
      case 7:
        if ((op & 0x08) != 0 && m.pic.int_output()) {  // the CPU takes the interrupt
          const int vector = m.pic.acknowledge();
          FUZZ_CHECK(vector >= 8 && vector <= 15, "vector " + std::to_string(vector));
          FUZZ_CHECK((m.pic.isr() & (1u << (vector - 8))) != 0, "not in service");
        } else if ((op & 0x10) != 0) {  // a line that cannot hold bytes
          m.pushed = true;
          m.uart.push_received(in.byte());
        }
        break;
    }
    m.check();
  }
  return 0;
}
