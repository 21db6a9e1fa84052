// The serial driver as the hardware sees it: register accesses in order, with the interrupt
// flag, for the initial set-up, the rates, the line formats, a port change and the receive
// handler.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/settings.hpp"
#include "pc/cpu.hpp"
#include "pc/machine.hpp"
#include "pc/pic8259.hpp"
#include "pc/runtime/dos.hpp"
#include "pc/uart8250.hpp"
#include "serial/line_control.hpp"
#include "serial/receive_ring.hpp"
#include "serial/serial_driver.hpp"
#include "tests/system/system_harness.hpp"

namespace dorva::test {
namespace {

using pc::Key;
using namespace std::chrono_literals;

// Traces both UARTs and the interrupt controller of a system that is not started yet.
struct TracedSystem {
  TracedSystem()
      : com1(sys.pc.machine(), sys.pc.machine().uart(1), 0x3F8, 8, log),
        com2(sys.pc.machine(), sys.pc.machine().uart(2), 0x2F8, 8, log),
        pic(sys.pc.machine(), sys.pc.machine().pic(), 0x20, 2, log) {}

  // The accesses of one set-up of the port at `base`: from the first write of line control to the
  // end, as a list that starts at the next line-control write at or after `from`.
  std::vector<Access> setup_from(std::size_t from, std::uint16_t base) const {
    std::size_t first = from;
    while (first < log.size() && !(log[first].write && log[first].port == base + 3)) ++first;
    const std::size_t last = std::min(log.size(), first + 14);
    return {log.begin() + static_cast<std::ptrdiff_t>(first),
            log.begin() + static_cast<std::ptrdiff_t>(last)};
  }

  SystemOnPc sys{false};
  AccessLog log;
  BusTrace com1, com2, pic;
};

// Line control with divlatch, divisor low and high, line control without; then modem control,
// the mask, interrupt enable, end of interrupt and the four reads. Interrupts are off while the
// divisor is loaded.
std::vector<Access> expected_setup(std::uint16_t base, std::uint8_t lcr, std::uint16_t divisor,
                                   std::uint8_t mcr_before, std::uint8_t imr_before, int mask_bit) {
  auto cli = [](Access a) {
    a.interrupts_enabled = false;
    return a;
  };
  const auto imr_after = static_cast<std::uint8_t>(imr_before & ~(1u << mask_bit));
  return {cli(wr(base + 3, static_cast<std::uint8_t>(lcr | 0x80))),
          cli(wr(base + 0, static_cast<std::uint8_t>(divisor & 0xFF))),
          cli(wr(base + 1, static_cast<std::uint8_t>(divisor >> 8))),
          cli(wr(base + 3, lcr)),
          rd(base + 4, mcr_before),
          wr(base + 4, static_cast<std::uint8_t>(mcr_before | 0x0B)),
          rd(0x21, imr_before),
          wr(0x21, imr_after),
          wr(base + 1, 0x01),
          wr(0x20, 0x20),
          rd(base + 0, 0x00),
          rd(base + 2, 0x01),
          rd(base + 5, 0x60),
          rd(base + 6, 0x00)};
}

TEST(SerialDriver, InitialSetUpWritesRegistersInOrder) {
  TracedSystem t;
  t.sys.start();
  // Power-on: modem control 0, mask 0xB8; 19200 bit/s is divisor 6; 8N1 is 0x03.
  EXPECT_EQ(t.setup_from(0, 0x2F8), expected_setup(0x2F8, 0x03, 6, 0x00, 0xB8, 3));
  const pc::Cpu& cpu = t.sys.pc.machine().cpu();
  EXPECT_EQ(cpu.vector(0x0B), &newserialint);
  EXPECT_EQ(cpu.vector(0x0C), pc::Cpu::default_handler(0x0C));
  EXPECT_EQ(oldserialint, pc::Cpu::default_handler(0x0B));
  EXPECT_EQ(t.sys.pc.machine().pic().imr(), 0xB0);
  EXPECT_EQ(serial_initial_char(), 0x03);

  const pc::LineSettings& line = t.sys.line(2).settings();
  EXPECT_EQ(line.divisor, 6);
  EXPECT_EQ(line.data_bits, 8);
  EXPECT_EQ(line.parity, pc::Parity::none);
  EXPECT_EQ(line.stop_bits, pc::StopBits::one);
  EXPECT_EQ(t.sys.line(2).modem_outputs(), (pc::ModemOutputs{true, true, false, true}));
  // Nothing touched port 1: its history holds only the power-on settings.
  EXPECT_EQ(t.sys.line(1).settings_history().size(), 1u);
}

TEST(SerialDriver, RatesGiveTheirDivisorBytes) {
  struct Case {
    const char* entry;
    std::uint16_t divisor;
  };
  const std::vector<Case> cases = {
      {"115200\r", 0x0001}, {"45\r", 0x0A00},  {"110\r", 0x0417},  {"57600\r", 0x0002},
      {"50\r", 0x0900},     {"300\r", 0x0180}, {"9600\r", 0x000C},
  };
  TracedSystem t;
  t.sys.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::size_t from = t.log.size();
    t.sys.press(Key::f2);
    t.sys.type(c.entry);
    // The port is armed already: modem control reads back 0x0B, the mask has bit 3 clear.
    EXPECT_EQ(t.setup_from(from, 0x2F8), expected_setup(0x2F8, 0x03, c.divisor, 0x0B, 0xB0, 3));
    EXPECT_EQ(t.sys.line(2).settings().divisor, c.divisor);
  }
  // Set-ups after the first keep the vector the first one saved.
  EXPECT_EQ(oldserialint, pc::Cpu::default_handler(0x0B));
  EXPECT_EQ(t.sys.pc.machine().cpu().vector(0x0B), &newserialint);
}

TEST(SerialDriver, PortOneAt115200) {
  TracedSystem t;
  t.sys.start();
  t.sys.press(Key::f3);
  const std::size_t from = t.log.size();
  t.sys.press(Key::f2);
  t.sys.type("115200\r");
  EXPECT_EQ(t.setup_from(from, 0x3F8), expected_setup(0x3F8, 0x03, 1, 0x0B, 0xA8, 4));
  EXPECT_EQ(t.sys.line(1).settings().divisor, 1);
  EXPECT_EQ(t.sys.pc.machine().cpu().vector(0x0C), &newserialint);
  EXPECT_EQ(t.sys.pc.machine().pic().imr(), 0xA8);  // bit 4 clear, bit 3 set again
}

// PARITY, STOPBITS and WORDLEN have no command, but the set-up encodes whatever they hold.
TEST(SerialDriver, LineFormatsEncodeIntoLineControl) {
  struct Case {
    std::int16_t wordlen, stopbits, parity;
    std::uint8_t lcr;
    std::uint8_t data_bits;
    pc::Parity line_parity;
    pc::StopBits line_stop;
  };
  const std::vector<Case> cases = {
      {8, 1, 0, 0x03, 8, pc::Parity::none, pc::StopBits::one},
      {8, 1, 2, 0x1B, 8, pc::Parity::even, pc::StopBits::one},
      {7, 1, 1, 0x0A, 7, pc::Parity::odd, pc::StopBits::one},
      {7, 2, 2, 0x1E, 7, pc::Parity::even, pc::StopBits::two},
      {5, 1, 0, 0x00, 5, pc::Parity::none, pc::StopBits::one},
      {6, 2, 0, 0x05, 6, pc::Parity::none, pc::StopBits::two},
      {5, 2, 0, 0x04, 5, pc::Parity::none, pc::StopBits::one_and_half},  // the 8250's 1.5
  };
  TracedSystem t;
  t.sys.pc.start([&] {
    for (const Case& c : cases) {
      WORDLEN = c.wordlen;
      STOPBITS = c.stopbits;
      PARITY = c.parity;
      const std::size_t from = t.log.size();
      initserialport();
      SCOPED_TRACE(testing::Message() << "WORDLEN " << c.wordlen << " STOPBITS " << c.stopbits
                                      << " PARITY " << c.parity);
      const std::vector<Access> setup = plain(t.setup_from(from, 0x2F8));
      ASSERT_GE(setup.size(), 4u);
      EXPECT_EQ(setup[0], wr(0x2FB, static_cast<std::uint8_t>(c.lcr | 0x80)));
      EXPECT_EQ(setup[3], wr(0x2FB, c.lcr));
      EXPECT_EQ(serial_initial_char(), c.lcr);
      const pc::LineSettings& line = t.sys.line(2).settings();
      EXPECT_EQ(line.data_bits, c.data_bits);
      EXPECT_EQ(line.parity, c.line_parity);
      EXPECT_EQ(line.stop_bits, c.line_stop);
    }
  });
  EXPECT_EQ(t.sys.pc.run_until_idle(), pc::VirtualPc::Stop::returned);
}

// A byte that arrives while the divisor is loaded is taken afterwards from the receive register;
// no divisor byte is ever stored as data.
// The sign-off sets the port up once more, with the rate in force, after ESC has gone out.
TEST(SerialDriver, SignOffSetsThePortUpOnceMore) {
  struct Case {
    const char* name;
    const char* rate_entry;  // typed after F2; nullptr: the rate is left as it starts
    std::uint16_t divisor;
    std::uint8_t line_status;  // read at the set-up's end
  };
  // At 2400 bit/s ESC is still being shifted out after the 2 ms pause: THRE without TEMT.
  const std::vector<Case> cases = {{"start-up rate", nullptr, 6, 0x60},
                                   {"2400 bit/s", "2400\r", 48, 0x20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_fresh_process([&] {
      TracedSystem t;
      t.sys.start();
      if (c.rate_entry != nullptr) {
        t.sys.press(Key::f2);
        t.sys.type(c.rate_entry);
      }
      const std::size_t from = t.log.size();
      t.sys.press(Key::esc);
      ASSERT_TRUE(t.sys.pc.finished());
      std::size_t esc = from;
      while (esc < t.log.size() && t.log[esc] != wr(0x2F8, 0x1B)) ++esc;
      ASSERT_LT(esc, t.log.size()) << "ESC was not sent";
      std::vector<Access> expected = expected_setup(0x2F8, 0x03, c.divisor, 0x0B, 0xB0, 3);
      expected[12] = rd(0x2F8 + 5, c.line_status);
      EXPECT_EQ(t.setup_from(esc, 0x2F8), expected);
    });
  }
}

TEST(SerialDriver, ByteArrivingWhileDivisorLoadedIsReceivedAfter) {
  TracedSystem t;
  t.sys.start();
  bool pushed = false;
  t.com2.on_write([&](const Access& a) {
    if (!pushed && a.port == 0x2FB && a.value == 0x83) {
      pushed = true;
      t.sys.pc.machine().uart(2).push_received('Q');
    }
  });
  t.sys.press(Key::f2);
  t.sys.type("19200\r");
  ASSERT_TRUE(pushed);
  EXPECT_EQ(t.sys.row(2), "Baudrate selected 19200>>");
  EXPECT_EQ(t.sys.row(3), "Q") << t.sys.pc.screen_dump();
  // The handler ran with the divisor latch closed.
  bool handler_read_data = false;
  for (const Access& a : t.log) {
    if (a.in_handler && a.port == 0x2F8 && !a.write) handler_read_data = true;
  }
  EXPECT_TRUE(handler_read_data);
}

// The receive handler: end of interrupt first, then one read of the receive register of the port
// in use, and nothing else on the bus.
TEST(SerialDriver, ReceiveHandlerAcknowledgesThenReadsOnce) {
  TracedSystem t;
  t.sys.start();
  t.log.clear();
  t.sys.line(2).inject("AB");
  t.sys.run();
  std::vector<Access> in_handler;
  for (const Access& a : t.log) {
    if (a.in_handler) in_handler.push_back(a);
  }
  auto handler = [](Access a) {
    a.interrupts_enabled = false;
    a.in_handler = true;
    return a;
  };
  EXPECT_EQ(in_handler, (std::vector<Access>{handler(wr(0x20, 0x20)), handler(rd(0x2F8, 'A')),
                                             handler(wr(0x20, 0x20)), handler(rd(0x2F8, 'B'))}));
  EXPECT_EQ(t.sys.row(3), "AB");
}

// Leaving a port disarms it: interrupt enable 0, its mask bit set, its vector as found; its
// bytes are neither stored nor shown. The new port's bytes are.
TEST(SerialDriver, PortChangeDisarmsThePortLeft) {
  TracedSystem t;
  t.sys.start();
  t.sys.press(Key::f3);
  pc::Machine& m = t.sys.pc.machine();
  EXPECT_EQ(inportb(0x2F9), 0x00);  // interrupt enable of port 2
  EXPECT_EQ(m.pic().imr() & 0x08, 0x08);
  EXPECT_EQ(m.pic().imr() & 0x10, 0x00);
  EXPECT_EQ(m.cpu().vector(0x0B), pc::Cpu::default_handler(0x0B));
  EXPECT_EQ(m.cpu().vector(0x0C), &newserialint);

  t.sys.line(2).inject("old");
  t.sys.line(1).inject("new");
  t.sys.run();
  EXPECT_EQ(t.sys.row(3), "new") << t.sys.pc.screen_dump();
  EXPECT_EQ(buffer_in, 3);

  // Back to port 2: armed again, port 1 disarmed; both original vectors were saved once.
  t.sys.press(Key::f3);
  EXPECT_EQ(m.cpu().vector(0x0B), &newserialint);
  EXPECT_EQ(m.cpu().vector(0x0C), pc::Cpu::default_handler(0x0C));
  EXPECT_EQ(oldserialint, pc::Cpu::default_handler(0x0B));
  EXPECT_EQ(otherserialint, pc::Cpu::default_handler(0x0C));
  EXPECT_EQ(m.pic().imr() & 0x18, 0x10);
}

TEST(SerialDriver, SendsAtMostOneBytePerCharacterTime) {
  SystemOnPc sys;
  sys.press(Key::f2);
  sys.type("45\r");
  sys.type("ab");
  const auto& sent = sys.line(2).sent();
  ASSERT_EQ(sys.line(2).sent_bytes(), "ab");
  // 10 bits at 45 bit/s (divisor 2560): about 222 ms, far more than the 2 ms pause.
  EXPECT_GE(sent[1].at - sent[0].at, sys.line(2).settings().char_time());
  EXPECT_GT(sys.line(2).settings().char_time(), 200ms);
}

}  // namespace
}  // namespace dorva::test
