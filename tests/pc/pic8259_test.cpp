// The 8259A: its ports as DOS programs use them, and its request logic driven at the IR inputs.
#include "pc/pic8259.hpp"

#include <gtest/gtest.h>

#include "pc/runtime/dos.hpp"
#include "tests/virtual_pc/virtual_pc.hpp"

namespace {

using pc::Pic8259;

TEST(Pic8259Ports, MaskRegisterAtPowerOnAndReadBack) {
  pc::VirtualPc pc;
  EXPECT_EQ(inportb(0x21), 0xB8) << "IRQ 3, 4, 5 and 7 masked, as DOS leaves it";
  outportb(0x21, 0xA7);
  EXPECT_EQ(inportb(0x21), 0xA7);
}

TEST(Pic8259Ports, Ocw3SelectsIrrOrIsrForReadsOfPort20) {
  Pic8259 pic;
  pic.io_write(1, 0x00);
  pic.set_irq(3, true);
  pic.set_irq(5, true);
  EXPECT_EQ(pic.io_read(0), 0x28) << "IRR is read by default";
  pic.io_write(0, 0x0B);
  EXPECT_EQ(pic.io_read(0), 0x00);
  EXPECT_EQ(pic.acknowledge(), 0x0B);
  EXPECT_EQ(pic.io_read(0), 0x08);
  pic.io_write(0, 0x0A);
  EXPECT_EQ(pic.io_read(0), 0x20);
}

TEST(Pic8259Requests, RisingEdgeLatchesAndEarlyFallWithdraws) {
  Pic8259 pic;
  pic.io_write(1, 0x00);
  pic.set_irq(4, true);
  EXPECT_TRUE(pic.int_output());
  pic.set_irq(4, false);
  EXPECT_FALSE(pic.int_output()) << "withdrawn before it was acknowledged";

  pic.set_irq(4, true);
  EXPECT_EQ(pic.acknowledge(), 0x0C);
  pic.io_write(0, 0x20);
  EXPECT_FALSE(pic.int_output()) << "a level held high is one request, not a stream";
  pic.set_irq(4, false);
  pic.set_irq(4, true);
  EXPECT_TRUE(pic.int_output());
}

TEST(Pic8259Requests, MaskedRequestStaysInIrrUntilUnmasked) {
  Pic8259 pic;  // power-on mask covers IRQ 4
  pic.set_irq(4, true);
  EXPECT_FALSE(pic.int_output());
  EXPECT_EQ(pic.irr(), 0x10);
  pic.io_write(1, 0xA8);
  EXPECT_TRUE(pic.int_output());
  EXPECT_EQ(pic.acknowledge(), 0x0C);
}

TEST(Pic8259Requests, FixedPriorityFullyNestedAndEoiForms) {
  Pic8259 pic;
  pic.io_write(1, 0x00);
  pic.set_irq(4, true);
  pic.set_irq(3, true);
  EXPECT_EQ(pic.acknowledge(), 0x0B) << "IRQ 3 outranks IRQ 4";
  EXPECT_FALSE(pic.int_output()) << "IRQ 4 waits while IRQ 3 is in service";
  pic.io_write(0, 0x20);
  EXPECT_EQ(pic.acknowledge(), 0x0C);

  pic.set_irq(1, true);
  EXPECT_TRUE(pic.int_output()) << "a higher request gets through while IRQ 4 is in service";
  EXPECT_EQ(pic.acknowledge(), 0x09);
  EXPECT_EQ(pic.isr(), 0x12);
  pic.io_write(0, 0x20);
  EXPECT_EQ(pic.isr(), 0x10) << "non-specific EOI ends the highest in service";
  pic.io_write(0, 0x64);
  EXPECT_EQ(pic.isr(), 0x00) << "specific EOI for IRQ 4";
}

TEST(Pic8259Requests, AcknowledgeWithoutRequestIsSpuriousIrq7) {
  Pic8259 pic;
  EXPECT_EQ(pic.acknowledge(), 0x0F);
  EXPECT_EQ(pic.isr(), 0x00);
}

}  // namespace
