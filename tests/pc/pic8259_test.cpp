// The 8259A: its ports as DOS programs use them, and its request logic driven at the IR inputs.
#include "pc/pic8259.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pc/runtime/dos.hpp"
#include "tests/virtual_pc/virtual_pc.hpp"

namespace {

using pc::Pic8259;

TEST(Pic8259Ports, MaskRegisterAtPowerOnAndReadBack) {
  pc::VirtualPc pc;
  // 0xB8 has bits 7, 5, 4 and 3 set; a set bit masks its IRQ.
  EXPECT_EQ(inportb(0x21), 0xB8) << "IRQ 3, 4, 5 and 7 masked, as DOS leaves it";
  outportb(0x21, 0xA7);
  EXPECT_EQ(inportb(0x21), 0xA7);
}

// Offset 0 is port 0x20 and offset 1 is the mask at port 0x21. The selection made by 0x0A or 0x0B
// lasts until the other is written.
TEST(Pic8259Ports, Ocw3SelectsIrrOrIsrForReadsOfPort20) {
  Pic8259 pic;
  pic.io_write(1, 0x00);
  pic.set_irq(3, true);
  pic.set_irq(5, true);
  EXPECT_EQ(pic.io_read(0), 0x28) << "IRR is read by default";
  pic.io_write(0, 0x0B);
  EXPECT_EQ(pic.io_read(0), 0x00);
  // Acknowledging moves IRQ 3 from the IRR to the ISR: 0x28 splits into 0x08 in service and 0x20
  // still requested.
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
  // The EOI frees the level, but the input never fell, so there is no new edge. It takes the drop
  // and rise below to make a second request.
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
  // 0xB8 with bit 4 cleared. The request latched under the mask comes through with no new edge.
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
  // 0x12 is IRQ 4 and IRQ 1 nested. The plain EOI, 0x20, removes the higher of them; 0x64 is the
  // specific EOI, 0x60, with the IRQ number 4 in its low bits.
  EXPECT_EQ(pic.isr(), 0x12);
  pic.io_write(0, 0x20);
  EXPECT_EQ(pic.isr(), 0x10) << "non-specific EOI ends the highest in service";
  pic.io_write(0, 0x64);
  EXPECT_EQ(pic.isr(), 0x00) << "specific EOI for IRQ 4";
}

// Which request gets through with others in service: only one that outranks every IRQ in
// service and is unmasked; the answer follows from IRR, ISR and IMR as the ports show them.
TEST(Pic8259Requests, RequestGetsThroughOnlyAboveEverythingInService) {
  struct Case {
    const char* what;
    std::vector<int> taken;  // raised and acknowledged in this order: in service, nested
    std::uint8_t raised;     // then these requests
    std::uint8_t mask;
    int want_vector;  // -1: INT stays low
  };
  // Mask 0x08 over requests 0x28 hides IRQ 3 and leaves IRQ 5, vector 0x0D. A request equal to or
  // below the highest IRQ in service gives -1.
  const Case cases[] = {
      {"nothing in service: the highest request", {}, 0x28, 0x00, 0x0B},
      {"nothing in service, the highest masked", {}, 0x28, 0x08, 0x0D},
      {"the same IRQ again while in service", {3}, 0x08, 0x00, -1},
      {"a lower IRQ while IRQ 3 is in service", {3}, 0x30, 0x00, -1},
      {"a higher IRQ while IRQ 3 is in service", {3}, 0x04, 0x00, 0x0A},
      {"a higher IRQ, masked", {3}, 0x04, 0x04, -1},
      {"IRQ 0 in service holds off all", {0}, 0xFE, 0x00, -1},
      {"IRQ 7 in service lets IRQ 6 through", {7}, 0x40, 0x00, 0x0E},
      {"nested 4 then 1: IRQ 2 waits", {4, 1}, 0x04, 0x00, -1},
      {"nested 4 then 1: IRQ 0 gets through", {4, 1}, 0x05, 0x00, 0x08},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pic8259 pic;
    pic.io_write(1, 0x00);
    std::uint8_t in_service = 0;
    for (const int irq : c.taken) {
      pic.set_irq(irq, true);
      // Each IRQ in the list must outrank those before it, or it would not be acknowledged: 4 then
      // 1 nests, 1 then 4 would stop here.
      ASSERT_EQ(pic.acknowledge(), Pic8259::vector_base + irq);
      pic.set_irq(irq, false);  // the device drops its line while its handler runs
      in_service = static_cast<std::uint8_t>(in_service | 1u << irq);
    }
    // Written after the nesting, so that the row's mask acts on the new requests and cannot block
    // the ones to be taken first.
    pic.io_write(1, c.mask);
    for (int irq = 0; irq < 8; ++irq) {
      if ((c.raised >> irq & 1) != 0) pic.set_irq(irq, true);
    }
    pic.io_write(0, 0x0B);
    EXPECT_EQ(pic.io_read(0), in_service);
    pic.io_write(0, 0x0A);
    // The IRR shows masked and held-off requests too, so it equals what was raised even where INT
    // stays low.
    EXPECT_EQ(pic.io_read(0), c.raised);
    EXPECT_EQ(pic.int_output(), c.want_vector >= 0);
    // With INT low an acknowledge would answer with the spurious vector, not with a request.
    if (c.want_vector >= 0) {
      EXPECT_EQ(pic.acknowledge(), c.want_vector);
    }
  }
}

TEST(Pic8259Requests, AcknowledgeWithoutRequestIsSpuriousIrq7) {
  Pic8259 pic;
  // Nothing enters the ISR for the spurious vector 0x0F, so it leaves no level in service for an
  // EOI to end.
  EXPECT_EQ(pic.acknowledge(), 0x0F);
  EXPECT_EQ(pic.isr(), 0x00);
}

}  // namespace
