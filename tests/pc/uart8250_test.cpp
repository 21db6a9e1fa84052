// The 8250 as a DOS program sees it, through outportb/inportb on a virtual PC, with the test's
// own thread as the program and the virtual clock moved by hand.
#include "pc/uart8250.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/io_bus.hpp"
#include "pc/runtime/dos.hpp"
#include "tests/virtual_pc/virtual_pc.hpp"

namespace {

using namespace std::chrono_literals;
using pc::Duration;
using pc::Instant;
using pc::Uart8250;
using pc::VirtualPc;

// DLAB is bit 7 of the line control register at offset 3; several helpers and tests below switch
// it on and off to reach the divisor.
constexpr int com1 = 0x3F8;
constexpr int com2 = 0x2F8;

// DLAB (0x80 in LCR) has to be set first so that offsets 0 and 1 reach the divisor latch: low byte
// 12, high byte 0, and 115200 / 12 = 9600 bits per second. The last write clears DLAB again;
// without it, later writes to the base port would change the divisor instead of sending a
// character.
void program_9600_8n1(int base) {
  outportb(base + 3, 0x83);
  outportb(base + 0, 12);
  outportb(base + 1, 0);
  outportb(base + 3, 0x03);
}

// Ten bits a character (start, eight data, stop), about 1.04 ms at 9600. The tests compare
// instants with it exactly, not within a tolerance.
const Duration char_time_9600 =
    pc::LineSettings{12, 8, pc::Parity::none, pc::StopBits::one, false}.char_time();

// LSR without the machine's transmitter-poll wait: for tests that step the clock themselves.
std::uint8_t lsr_now(VirtualPc& pc, int base) {
  // The boundary lets the machine act on what is due at the present clock, so the register read
  // after it is not from before the last clock step.
  pc.machine().boundary();
  return pc.machine().bus().read(static_cast<std::uint16_t>(base + 5));
}

TEST(Uart8250Registers, DivisorLatchSharesOffsetsZeroAndOne) {
  VirtualPc pc;
  // IER and the scratch register get their values while DLAB is clear, so the reads at the end can
  // show that the divisor writes did not touch them.
  outportb(com1 + 1, 0x0F);
  outportb(com1 + 7, 0x5A);
  outportb(com1 + 3, 0x83);
  // Low byte 0x17 and high byte 0x04 give divisor 0x0417 = 1047, and 115200 / 1047 is 110.03,
  // reported as 110.
  outportb(com1 + 0, 0x17);
  outportb(com1 + 1, 0x04);
  EXPECT_EQ(inportb(com1 + 0), 0x17);
  EXPECT_EQ(inportb(com1 + 1), 0x04);
  EXPECT_EQ(pc.line(1).settings().divisor, 0x0417);
  EXPECT_EQ(pc.line(1).settings().bits_per_second(), 110u);

  const std::size_t reports = pc.line(1).settings_history().size();
  outportb(com1 + 3, 0x03);
  EXPECT_EQ(pc.line(1).settings_history().size(), reports) << "DLAB is not a line setting";
  EXPECT_EQ(inportb(com1 + 1), 0x0F) << "the divisor writes left IER alone";
  EXPECT_EQ(inportb(com1 + 3), 0x03);
  EXPECT_EQ(inportb(com1 + 7), 0x5A);
  EXPECT_EQ(pc.line(1).settings().divisor, 0x0417);
}

TEST(Uart8250Registers, LineControlDecodesFrameParityAndBreak) {
  struct Case {
    std::uint8_t lcr;
    int data_bits;
    pc::Parity parity;
    pc::StopBits stop_bits;
    bool break_on;
  };
  using P = pc::Parity;
  using S = pc::StopBits;
  // LCR bits 0-1 hold the data bits minus five, 0x04 the longer stop, 0x08 parity enable, 0x10
  // even, 0x20 stick and 0x40 break. So 0x2B is 8 data bits with parity enabled, odd and stuck,
  // which is mark; 0x04 lengthens the stop bit to one and a half with 5 data bits, and to two with
  // 8.
  const Case cases[] = {
      {0x03, 8, P::none, S::one, false},          {0x00, 5, P::none, S::one, false},
      {0x04, 5, P::none, S::one_and_half, false}, {0x07, 8, P::none, S::two, false},
      {0x0A, 7, P::odd, S::one, false},           {0x1B, 8, P::even, S::one, false},
      {0x2B, 8, P::mark, S::one, false},          {0x3B, 8, P::space, S::one, false},
      {0x23, 8, P::none, S::one, false},  // stick without parity enable: no parity
      {0x43, 8, P::none, S::one, true},
  };
  VirtualPc pc;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "LCR 0x" << std::hex << int{c.lcr});
    outportb(com2 + 3, c.lcr);
    const pc::LineSettings& s = pc.line(2).settings();
    EXPECT_EQ(s.data_bits, c.data_bits);
    EXPECT_EQ(s.parity, c.parity);
    EXPECT_EQ(s.stop_bits, c.stop_bits);
    EXPECT_EQ(s.break_on, c.break_on);
  }
}

TEST(Uart8250Registers, ModemControlReachesTheLineAndModemStatusFollowsIt) {
  VirtualPc pc;
  outportb(com1 + 4, 0x0B);
  const pc::ModemOutputs out = pc.line(1).modem_outputs();
  EXPECT_TRUE(out.dtr && out.rts && out.out2);
  EXPECT_FALSE(out.out1);
  EXPECT_EQ(inportb(com1 + 4), 0x0B);

  inportb(com1 + 6);  // clear deltas of the line's power-on state
  // MSR keeps levels in the high four bits and changes in the low four. CTS 0x10, DSR 0x20 and RI
  // 0x40 make 0x70, with 0x03 for the changed CTS and DSR. In the second step RI falls (0x04) and
  // DCD rises (0x80, change 0x08), while CTS and DSR stay up without a new change.
  pc.line(1).set_modem_inputs({.cts = true, .dsr = true, .ri = true, .dcd = false});
  EXPECT_EQ(inportb(com1 + 6), 0x70 | 0x03) << "CTS, DSR, RI with their deltas; RI rising: no TERI";
  EXPECT_EQ(inportb(com1 + 6), 0x70) << "reading MSR clears the deltas";
  pc.line(1).set_modem_inputs({.cts = true, .dsr = true, .ri = false, .dcd = true});
  EXPECT_EQ(inportb(com1 + 6), 0xB0 | 0x04 | 0x08) << "RI's trailing edge sets TERI";
}

TEST(Uart8250Registers, LoopModeFeedsTheTransmitterBackAndQuietsTheIrq) {
  VirtualPc pc;
  program_9600_8n1(com1);
  outportb(com1 + 1, 0x01);
  outportb(com1 + 4, 0x1F);  // loop with DTR, RTS, OUT1, OUT2
  EXPECT_EQ(pc.line(1).modem_outputs(), pc::ModemOutputs{}) << "outputs held inactive";
  EXPECT_EQ(inportb(com1 + 6) & 0xF0, 0xF0) << "RTS->CTS, DTR->DSR, OUT1->RI, OUT2->DCD";

  outportb(com1, 'Z');
  pc.clock().advance(char_time_9600);
  EXPECT_EQ(lsr_now(pc, com1) & Uart8250::lsr_dr, Uart8250::lsr_dr);
  // The identification is checked before the character is read, since reading RBR takes the
  // received-data interrupt away.
  EXPECT_EQ(pc.machine().uart(1).interrupt_id(), Uart8250::iir_received_data);
  EXPECT_FALSE(pc.machine().uart(1).irq_output()) << "the OUT2 pin is inactive in loop mode";
  EXPECT_EQ(inportb(com1), 'Z');
  EXPECT_TRUE(pc.line(1).sent().empty()) << "nothing leaves in loop mode";
}

// Each modem output alone in loop mode reaches its own input and no other.
TEST(Uart8250Registers, LoopModeWiresEachOutputToItsOwnInput) {
  struct Case {
    const char* name;
    std::uint8_t mcr;  // with LOOP
    std::uint8_t msr;  // CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80
  };
  const Case cases[] = {
      {"nothing", 0x10, 0x00},    {"DTR to DSR", 0x11, 0x20},  {"RTS to CTS", 0x12, 0x10},
      {"OUT1 to RI", 0x14, 0x40}, {"OUT2 to DCD", 0x18, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case, so no output left on by the case before can show up in the
    // status.
    VirtualPc pc;
    outportb(com1 + 4, c.mcr);
    EXPECT_EQ(inportb(com1 + 6) & 0xF0, c.msr);
  }
}

TEST(Uart8250Registers, CardRemovedOrAbsentPortsFloat) {
  VirtualPc pc;
  pc.machine().remove_uart(2);
  for (int offset = 0; offset < 8; ++offset) EXPECT_EQ(inportb(com2 + offset), 0xFF);
  outportb(com2 + 7, 0x12);
  EXPECT_EQ(inportb(com2 + 7), 0xFF);
  EXPECT_EQ(inportb(0x3E8), 0xFF) << "COM3 is not fitted";
  EXPECT_FALSE(pc.machine().has_uart(2));
  EXPECT_TRUE(pc.machine().has_uart(1));
}

// --- Transmitter ---

TEST(Uart8250Transmitter, ThreAndTemtFollowTheCharacterTimeWithOrWithoutALine) {
  for (const bool with_line : {true, false}) {
    SCOPED_TRACE(with_line ? "scripted line" : "nothing attached");
    VirtualPc pc;
    // Detaching leaves the UART with no far end, yet both passes expect the same register values:
    // the timing belongs to the transmitter, not to the line.
    if (!with_line) pc.machine().attach_line(1, nullptr);
    program_9600_8n1(com1);
    const Instant t0 = pc.now();
    EXPECT_EQ(lsr_now(pc, com1), 0x60) << "idle: THRE and TEMT";
    outportb(com1, 'A');
    EXPECT_EQ(lsr_now(pc, com1), 0x20) << "'A' went to the shift register at once";
    outportb(com1, 'B');
    EXPECT_EQ(lsr_now(pc, com1), 0x00) << "'B' waits in THR";
    // One nanosecond short of the character time nothing may have changed, and the next nanosecond
    // must bring the change: this pins the event to its exact instant.
    pc.clock().advance_to(t0 + char_time_9600 - 1ns);
    EXPECT_EQ(lsr_now(pc, com1), 0x00);
    pc.clock().advance(1ns);
    EXPECT_EQ(lsr_now(pc, com1), 0x20) << "'B' moved on when 'A' was out";
    pc.clock().advance_to(t0 + 2 * char_time_9600);
    EXPECT_EQ(lsr_now(pc, com1), 0x60);
    if (with_line) {
      ASSERT_EQ(pc.line(1).sent_bytes(), "AB");
      EXPECT_EQ(pc.line(1).sent()[0].at, t0);
      EXPECT_EQ(pc.line(1).sent()[1].at, t0 + char_time_9600);
      EXPECT_EQ(pc.line(1).sent()[1].settings.bits_per_second(), 9600u);
    }
  }
}

TEST(Uart8250Transmitter, AFullLineHoldsTheByteAndTheTransmitterWaitsWithIt) {
  VirtualPc pc;
  program_9600_8n1(com1);
  pc.line(1).set_full(true);
  outportb(com1, 'A');
  EXPECT_EQ(lsr_now(pc, com1), 0x20) << "'A' waits in the shift register, THR is free";
  outportb(com1, 'B');
  pc.clock().advance(10 * char_time_9600);
  EXPECT_EQ(lsr_now(pc, com1), 0x00) << "'B' waits in THR behind it: the program waits too";
  EXPECT_EQ(pc.line(1).sent_bytes(), "") << "nothing leaves while the line is full";

  const Instant resumed = pc.now();
  // No boundary or clock step separates this call from the check below, so making room must itself
  // send the held byte.
  pc.line(1).set_full(false);
  EXPECT_EQ(pc.line(1).sent_bytes(), "A");
  EXPECT_EQ(pc.line(1).sent()[0].at, resumed) << "it leaves when the line has room";
  // Two character times pass in one step, yet 'B' must be stamped with the instant it was due, not
  // with the time the clock had reached.
  pc.clock().advance(2 * char_time_9600);
  EXPECT_EQ(lsr_now(pc, com1), 0x60);
  ASSERT_EQ(pc.line(1).sent_bytes(), "AB");
  EXPECT_EQ(pc.line(1).sent()[1].at, resumed + char_time_9600) << "then at the line's pace";
}

TEST(Uart8250Transmitter, AHeldByteGoesWhenTheLineIsDetached) {
  VirtualPc pc;
  program_9600_8n1(com1);
  pc.line(1).set_full(true);
  outportb(com1, 'A');
  pc.machine().attach_line(1, nullptr);
  pc.clock().advance(char_time_9600);
  EXPECT_EQ(lsr_now(pc, com1), 0x60) << "with nothing behind the card the byte goes into nothing";
}

TEST(Uart8250Transmitter, PollingLsrWaitsForTheNextEventInsteadOfSpinning) {
  VirtualPc pc;
  program_9600_8n1(com1);
  const Instant t0 = pc.now();
  const std::string text = "hello";
  int polls = 0;
  // 'h' goes straight to the shift register and 'e' into THR, so neither waits. Each 'l' and the
  // 'o' find THR full and cost one poll of one character time: 3 polls for 5 characters, ending at
  // t0 + 3 character times with 'o' just written.
  for (char c : text) {
    while ((inportb(com1 + 5) & 0x20) == 0) ++polls;
    outportb(com1, static_cast<unsigned char>(c));
  }
  EXPECT_EQ(pc.line(1).sent_bytes(), "hell") << "'o' is still waiting in THR";
  // Each busy poll let exactly one character time pass: one poll per byte that had to wait.
  EXPECT_EQ(polls, static_cast<int>(text.size()) - 2);
  EXPECT_EQ(pc.now(), t0 + (static_cast<int>(text.size()) - 2) * char_time_9600);
  // 2 ms is more than the 1.04 ms the second 'l' still needs, so 'o' leaves THR.
  delay(2);
  ASSERT_EQ(pc.line(1).sent_bytes(), text);
  for (std::size_t i = 1; i < text.size(); ++i) {
    EXPECT_EQ(pc.line(1).sent()[i].at - pc.line(1).sent()[i - 1].at, char_time_9600);
  }
}

// --- Receiver ---

TEST(Uart8250Receiver, TakesBytesAtTheLinePaceAndOnlyWhenRbrIsFree) {
  VirtualPc pc;
  program_9600_8n1(com1);
  const Instant t0 = pc.now();
  pc.line(1).inject("xyz");
  EXPECT_EQ(lsr_now(pc, com1) & 0x01, 0x01);
  EXPECT_EQ(pc.line(1).pending(), 2u);

  // Unread, RBR holds 'x' and the line keeps the rest: no overrun however long it waits.
  pc.clock().advance(10 * char_time_9600);
  EXPECT_EQ(lsr_now(pc, com1), 0x61);
  EXPECT_EQ(pc.line(1).pending(), 2u);
  EXPECT_EQ(inportb(com1), 'x');

  // 'y' enters as soon as RBR is read, the character time being long over; 'z' a character
  // time after 'y', not before.
  EXPECT_EQ(inportb(com1 + 5) & 0x01, 0x01);
  const Instant y_entered = pc.now();
  EXPECT_EQ(inportb(com1), 'y');
  pc.clock().advance_to(y_entered + char_time_9600 - 1ns);
  EXPECT_EQ(lsr_now(pc, com1) & 0x01, 0x00);
  pc.clock().advance(1ns);
  EXPECT_EQ(lsr_now(pc, com1) & 0x01, 0x01);
  EXPECT_EQ(inportb(com1), 'z');
  EXPECT_EQ(y_entered, t0 + 10 * char_time_9600);
}

// A far end that offers one byte at a time and counts how often it is asked for one.
class ScheduledLine final : public pc::SerialLine {
 public:
  // Byte and due time are stored before offer() announces them, so take_received() finds them
  // complete however soon it is called.
  void offer_at(Instant at, std::uint8_t byte) {
    byte_ = byte;
    due_ = at;
    offer(at);
  }
  int asked = 0;

  void transmit(std::uint8_t, Instant) override {}
  void settings_changed(const pc::LineSettings&) override {}
  // Each call counts, refused ones too, so asking early shows in the count. A byte is given once:
  // due_ goes back to max, which makes a further call return nothing, and offer_none() withdraws
  // the offer.
  std::optional<std::uint8_t> take_received(Instant now) override {
    ++asked;
    if (due_ > now) return std::nullopt;
    due_ = Instant::max();
    offer_none();
    return byte_;
  }

 private:
  Instant due_ = Instant::max();
  std::uint8_t byte_ = 0;
};

TEST(Uart8250Receiver, ALineIsAskedOnlyWhenTheByteItOfferedIsDue) {
  VirtualPc pc;
  ScheduledLine line;
  pc.machine().attach_line(1, &line);
  program_9600_8n1(com1);
  // Fifty boundaries would give fifty questions if the receiver polled its line; the count has to
  // stay at 0.
  for (int i = 0; i < 50; ++i) pc.machine().boundary();
  EXPECT_EQ(line.asked, 0) << "nothing offered";
  EXPECT_FALSE(pc.machine().next_due().has_value());

  const Instant due = pc.now() + 5ms;
  line.offer_at(due, 'q');
  EXPECT_EQ(pc.machine().next_due(), due);
  pc.clock().advance_to(due - 1ns);
  EXPECT_EQ(lsr_now(pc, com1) & 0x01, 0x00);
  EXPECT_EQ(line.asked, 0) << "not yet due";
  pc.clock().advance(1ns);
  EXPECT_EQ(lsr_now(pc, com1) & 0x01, 0x01);
  EXPECT_EQ(line.asked, 1);
  EXPECT_EQ(inportb(com1), 'q');

  // A scripted line's schedule follows what is offered: a byte offered now, before one offered
  // for later, is taken now.
  pc.machine().attach_line(1, &pc.line(1));
  pc.clock().advance(char_time_9600);  // the receiver's pace since 'q'
  pc.line(1).inject_at(pc.now() + 10ms, "b");
  pc.line(1).inject("a");
  EXPECT_EQ(lsr_now(pc, com1) & 0x01, 0x01);
  EXPECT_EQ(inportb(com1), 'a');
}

TEST(Uart8250Receiver, PushedByteOverrunsAnUnreadOne) {
  VirtualPc pc;
  pc.machine().attach_line(1, nullptr);
  program_9600_8n1(com1);
  Uart8250& uart = pc.machine().uart(1);
  uart.push_received('1');
  // push_received() does not wait for RBR to be free, so a second byte can arrive while '1' is
  // unread. The status is 0x60 for the idle transmitter plus 0x01, 0x02 and 0x04, 0x67 in all.
  uart.push_received('2', {.parity = true, .framing = false, .break_detected = false});
  EXPECT_EQ(inportb(com1 + 5), 0x60 | 0x01 | 0x02 | 0x04) << "DR, OE, PE";
  EXPECT_EQ(inportb(com1 + 5), 0x61) << "reading LSR clears the error bits";
  EXPECT_EQ(inportb(com1), '2') << "the newer byte replaced the unread one";
  EXPECT_EQ(inportb(com1 + 5), 0x60);
}

// --- Interrupt identification ---

TEST(Uart8250Interrupts, IirNamesTheHighestPrioritySourceAndEachClearsItsOwnWay) {
  VirtualPc pc;
  pc.machine().attach_line(1, nullptr);
  program_9600_8n1(com1);
  Uart8250& uart = pc.machine().uart(1);
  EXPECT_EQ(inportb(com1 + 2), 0x01) << "nothing enabled, nothing pending";
  outportb(com1 + 1, 0x0F);  // enabling THRE with THR empty raises it at once
  uart.push_received('a');
  uart.push_received('b');  // overrun: a line status interrupt
  // The line was detached while the bytes were pushed; it comes back because the modem inputs are
  // taken from it.
  pc.machine().attach_line(1, &pc.line(1));
  pc.line(1).set_modem_inputs({.cts = true});
  inportb(com1 + 7);  // a boundary: the modem inputs are sampled

  // Order of priority: line status 0x06, received data 0x04, THRE 0x02, modem status 0x00, and
  // 0x01 for none. Each is cleared by its own read (LSR, RBR, IIR, MSR), which uncovers the next.
  EXPECT_EQ(inportb(com1 + 2), 0x06);
  EXPECT_EQ(inportb(com1 + 2), 0x06) << "IIR reads leave the line status alone";
  inportb(com1 + 5);
  EXPECT_EQ(inportb(com1 + 2), 0x04);
  inportb(com1);
  EXPECT_EQ(inportb(com1 + 2), 0x02);
  EXPECT_EQ(inportb(com1 + 2), 0x00) << "reading IIR cleared the THRE interrupt";
  EXPECT_EQ(inportb(com1 + 6) & 0x01, 0x01);
  EXPECT_EQ(inportb(com1 + 2), 0x01);
}

TEST(Uart8250Interrupts, ThreInterruptReturnsWhenThrEmpties) {
  VirtualPc pc;
  program_9600_8n1(com1);
  outportb(com1 + 1, 0x02);
  EXPECT_EQ(inportb(com1 + 2), 0x02);
  EXPECT_EQ(inportb(com1 + 2), 0x01);
  outportb(com1, 'A');  // straight to the shift register: THR empty again
  EXPECT_EQ(inportb(com1 + 2), 0x02);
  outportb(com1, 'B');  // held in THR
  EXPECT_EQ(pc.machine().uart(1).interrupt_id(), 0x01);
  // After one character time 'A' is out and 'B' moves to the shift register, which empties THR and
  // raises the interrupt again.
  pc.clock().advance(char_time_9600);
  pc.machine().boundary();
  EXPECT_EQ(pc.machine().uart(1).interrupt_id(), 0x02);
}

}  // namespace
