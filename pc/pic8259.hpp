// The master 8259A programmable interrupt controller of a PC, at ports 0x20 and 0x21, as DOS
// leaves it after start-up: vector base 8 (IRQ n -> vector 8 + n), edge triggered, fully nested
// with fixed priority (IRQ 0 highest), no slave, no automatic EOI.
//
// Modelled:
//   - IRR: an IR input's rising edge latches its request; an input that falls again before the
//     request is acknowledged withdraws it (on the chip that would become a spurious IRQ 7,
//     which is not modelled).
//   - IMR at 0x21, read and write; power-on value 0xB8 (IRQ 3, 4, 5 and 7 masked).
//   - ISR: acknowledging the highest unmasked request that outranks everything in service moves
//     it from IRR to ISR and yields vector 8 + IRQ.
//   - OCW2 at 0x20: non-specific EOI (0x20) clears the highest bit in service; specific EOI
//     (0x60 + n) clears bit n. Rotation commands are ignored.
//   - OCW3 at 0x20: 0x0A selects IRR, 0x0B selects ISR for reads of port 0x20 (IRR at power-on).
// Not modelled: ICW programming (ICW1 writes are ignored, the vector base stays 8), special mask
// and poll modes, level-triggered mode, cascading.
#pragma once

#include <cstdint>

#include "pc/io_bus.hpp"

namespace pc {

class Pic8259 final : public InterruptSink, public IoDevice {
 public:
  static constexpr std::uint16_t command_port = 0x20;
  static constexpr std::uint16_t data_port = 0x21;
  static constexpr std::uint8_t power_on_imr = 0xB8;
  static constexpr int vector_base = 8;

  // IoDevice: offset 0 is port 0x20, offset 1 is port 0x21.
  std::uint8_t io_read(std::uint16_t offset) override;
  void io_write(std::uint16_t offset, std::uint8_t value) override;

  // InterruptSink: the level of IR line 0-7.
  void set_irq(int line, bool level) override;

  // The INT output: a request the CPU should acknowledge. Kept up to date by every change.
  bool int_output() const { return int_output_; }
  // INTA: the vector of the request taken, which moves from IRR to ISR. Without a request the
  // answer is the spurious IRQ 7 vector, with nothing put in service.
  int acknowledge();

  std::uint8_t irr() const { return irr_; }
  std::uint8_t isr() const { return isr_; }
  std::uint8_t imr() const { return imr_; }

 private:
  void recompute();
  // The IRQ that INTA would take now, or -1.
  int deliverable() const;

  std::uint8_t irr_ = 0;
  std::uint8_t isr_ = 0;
  std::uint8_t imr_ = power_on_imr;
  std::uint8_t levels_ = 0;  // the IR inputs as driven now
  bool read_isr_ = false;    // OCW3's register select
  bool int_output_ = false;
};

}  // namespace pc
