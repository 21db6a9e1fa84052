#include "pc/pic8259.hpp"

#include <bit>
#include <cassert>

namespace pc {
namespace {

std::uint8_t bit(int n) {
  return static_cast<std::uint8_t>(1u << n);
}

// Fixed priority: IRQ 0 first, so the lowest set bit wins.
int highest(std::uint8_t bits) {
  return std::countr_zero(bits);
}

}  // namespace

std::uint8_t Pic8259::io_read(std::uint16_t offset) {
  if (offset == 1) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::io_write(std::uint16_t offset, std::uint8_t value) {
  if (offset == 1) {  // OCW1: the mask
    imr_ = value;
  } else if ((value & 0x10) != 0) {
    // ICW1 would start an initialisation sequence; DOS's programming is kept as it is.
  } else if ((value & 0x08) != 0) {  // OCW3
    if ((value & 0x02) != 0) read_isr_ = (value & 0x01) != 0;
  } else {  // OCW2
    const int command = value >> 5;
    if (command == 0b001 && isr_ != 0) {  // non-specific EOI
      isr_ = static_cast<std::uint8_t>(isr_ & ~bit(highest(isr_)));
    } else if (command == 0b011) {  // specific EOI
      isr_ = static_cast<std::uint8_t>(isr_ & ~bit(value & 0x07));
    }
  }
  recompute();
}

void Pic8259::set_irq(int line, bool level) {
  assert(line >= 0 && line < 8);
  const std::uint8_t mask = bit(line);
  const bool was = (levels_ & mask) != 0;
  if (level == was) return;
  if (level) {
    levels_ |= mask;
    irr_ |= mask;  // edge triggered: the rising edge latches the request
  } else {
    levels_ = static_cast<std::uint8_t>(levels_ & ~mask);
    irr_ = static_cast<std::uint8_t>(irr_ & ~mask);  // withdrawn before it was taken
  }
  recompute();
}

int Pic8259::deliverable() const {
  const std::uint8_t requests = static_cast<std::uint8_t>(irr_ & ~imr_);
  if (requests == 0) return -1;
  const int irq = highest(requests);
  // Fully nested: only a request of higher priority than everything in service gets through.
  if (isr_ != 0 && highest(isr_) <= irq) return -1;
  return irq;
}

void Pic8259::recompute() {
  int_output_ = deliverable() >= 0;
}

int Pic8259::acknowledge() {
  const int irq = deliverable();
  // INTA with nothing requested: the chip answers with IRQ 7's vector and sets no ISR bit.
  if (irq < 0) return vector_base + 7;
  irr_ = static_cast<std::uint8_t>(irr_ & ~bit(irq));
  isr_ |= bit(irq);
  recompute();
  return vector_base + irq;
}

}  // namespace pc
