// The virtual PC as a test drives it: a small interrupt-driven terminal program types keys to
// the line and echoes what the line sends, while the test scripts both ends and the clock.
#include "pc/virtual_pc.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "pc/cpu.hpp"
#include "pc/runtime/bios.hpp"
#include "pc/runtime/conio.hpp"
#include "pc/runtime/dos.hpp"
#include "pc/uart8250.hpp"
#include "tests/support/support.hpp"

namespace {

using namespace std::chrono_literals;
using pc::Instant;
using pc::VirtualPc;

// --- The demo terminal: COM1 at 9600 8N1, receive interrupt into a ring, ESC ends it. ---
constexpr int base = 0x3F8;
std::array<std::uint8_t, 64> ring;
unsigned ring_in = 0;
unsigned ring_out = 0;
interrupt_handler saved_vector = nullptr;

void receive_handler() {
  outportb(0x20, 0x20);
  ring[ring_in % ring.size()] = inportb(base);
  ++ring_in;
}

void demo_terminal() {
  ring_in = ring_out = 0;
  outportb(base + 3, 0x83);
  outportb(base + 0, 12);  // 115200 / 9600
  outportb(base + 1, 0);
  outportb(base + 3, 0x03);
  saved_vector = getvect(0x0C);
  setvect(0x0C, receive_handler);
  outportb(base + 4, 0x0B);
  outportb(0x21, static_cast<unsigned char>(inportb(0x21) & ~0x10));
  outportb(base + 1, 0x01);
  for (;;) {
    while (ring_out != ring_in) putch(ring[ring_out++ % ring.size()]);
    if (bioskey(1) == 0) continue;
    const int key = bioskey(0) & 0xFF;
    if (key == 0x1B) break;
    while ((inportb(base + 5) & 0x20) == 0) {
    }
    outportb(base, static_cast<unsigned char>(key));
  }
  outportb(base + 1, 0);
  setvect(0x0C, saved_vector);
}

TEST(VirtualPc, DemoTerminalTypesAndEchoesUntilEsc) {
  VirtualPc pc;
  pc.start(demo_terminal);
  EXPECT_EQ(pc.run_until_idle(), VirtualPc::Stop::starved);
  EXPECT_EQ(pc.line(1).settings().bits_per_second(), 9600u);
  EXPECT_EQ(pc.line(1).settings().data_bits, 8);

  pc.type("ab");
  pc.line(1).inject("hi");
  EXPECT_EQ(pc.run_until_idle(), VirtualPc::Stop::starved) << pc.screen_dump();
  EXPECT_EQ(pc.row_trimmed(1), "hi");
  ASSERT_EQ(pc.line(1).sent_bytes(), "ab");
  // The second key waited for the first to leave the shift register: a character time apart.
  const pc::Duration char_time = pc.line(1).settings().char_time();
  EXPECT_EQ(pc.line(1).sent()[1].at - pc.line(1).sent()[0].at, char_time);

  pc.press(pc::Key::esc);
  EXPECT_EQ(pc.run_until_idle(), VirtualPc::Stop::returned);
  EXPECT_TRUE(pc.finished());
  // The program put the vector back.
  EXPECT_EQ(pc.machine().cpu().vector(0x0C), pc::Cpu::default_handler(0x0C));
}

}  // namespace
