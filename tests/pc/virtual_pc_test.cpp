// The virtual PC as a test drives it: a small interrupt-driven terminal program types keys to
// the line and echoes what the line sends, while the test scripts both ends and the clock.
#include "tests/virtual_pc/virtual_pc.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pc/cpu.hpp"
#include "pc/keyboard.hpp"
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
// ring_in and ring_out only count up during a run; the slot is the count modulo 64, so count 65
// uses slot 1. Equal counts mean the ring is empty.
unsigned ring_in = 0;
unsigned ring_out = 0;
interrupt_handler saved_vector = nullptr;

void receive_handler() {
  // 0x20 to port 0x20 is the end-of-interrupt command: without it the controller would hold back
  // further interrupts of this level.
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
  // The handler goes in before anything can raise its interrupt. Vector 0x0C belongs to IRQ 4;
  // OUT2 in 0x0B lets the UART drive that line, clearing mask bit 4 (0x10) opens the controller,
  // and the UART's own receive enable comes last.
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
  // The UART is silenced first, so that no receive interrupt reaches the old vector.
  outportb(base + 1, 0);
  setvect(0x0C, saved_vector);
}

TEST(VirtualPc, DemoTerminalTypesAndEchoesUntilEsc) {
  VirtualPc pc;
  pc.start(demo_terminal);
  // The terminal has set itself up and now waits with no key, byte or other event to come, so the
  // run stops as starved and not as returned.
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

TEST(VirtualPc, RunForLetsExactlyThatMuchTimePass) {
  VirtualPc pc;
  static int ticks;
  ticks = 0;
  pc.start([] {
    for (;;) {
      delay(1000);
      ++ticks;
    }
  });
  // delay() ends at 1000 and 2000 ms within the first run. The third ends at 3000 ms, exactly
  // where the second run stops, and still counts.
  EXPECT_EQ(pc.run_for(2500ms), VirtualPc::Stop::time_up);
  EXPECT_EQ(pc.now(), Instant{} + 2500ms);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(pc.run_for(500ms), VirtualPc::Stop::time_up);
  EXPECT_EQ(ticks, 3);
}

TEST(VirtualPc, ScriptedKeysArriveAtTheirInstantAndNeverOverfillTheQueue) {
  VirtualPc pc;
  static std::vector<std::pair<int, Instant>> got;
  got.clear();
  pc.press_at(Instant{} + 5ms, pc::Key::f2);
  pc.type_at(Instant{} + 8ms, "Az");
  pc.start([] {
    for (int i = 0; i < 3; ++i) {
      const int key = bioskey(0);
      got.emplace_back(key, pc::active_machine().clock().now());
    }
  });
  VirtualPc bystander;  // built later, so the active one for the test thread's own calls
  EXPECT_EQ(pc.run_until_idle(), VirtualPc::Stop::returned);
  EXPECT_EQ(bystander.now(), Instant{}) << "the program ran on its own machine";
  ASSERT_EQ(got.size(), 3u);
  // bioskey() packs the scan code in the high byte and the ASCII code in the low: F2 is 0x3C with
  // no character, 'A' is 0x1E with 0x41, 'z' is 0x2C with 0x7A.
  EXPECT_EQ(got[0], std::make_pair(0x3C00, Instant{} + 5ms));
  EXPECT_EQ(got[1], std::make_pair(0x1E41, Instant{} + 8ms));
  EXPECT_EQ(got[2], std::make_pair(0x2C7A, Instant{} + 8ms));

  // A program that reads nothing: the script holds back what the 15-key queue cannot take.
  VirtualPc idle_pc;
  idle_pc.type("abcdefghijklmnopqrst");
  idle_pc.start([] { delay(1); });
  EXPECT_EQ(idle_pc.run_until_idle(), VirtualPc::Stop::returned);
  // 20 keys less the 15 that fit leave 5 in the script; no bell means that no key was pushed at a
  // full queue.
  EXPECT_EQ(idle_pc.machine().keyboard().size(), 15u);
  EXPECT_EQ(idle_pc.keys_pending(), 5u);
  EXPECT_EQ(idle_pc.bells(), 0u);

  // One that reads them gets the rest as the queue makes room, in order.
  VirtualPc reader;
  reader.type("abcdefghijklmnopqrst");
  std::string read;
  reader.start([&] {
    for (int i = 0; i < 20; ++i) read.push_back(static_cast<char>(bioskey(0) & 0xFF));
  });
  EXPECT_EQ(reader.run_until_idle(), VirtualPc::Stop::returned);
  EXPECT_EQ(read, "abcdefghijklmnopqrst");
  EXPECT_EQ(reader.bells(), 0u);
}

TEST(VirtualPc, DestroyingItUnwindsAProgramThatHasNotReturned) {
  static bool unwound;
  unwound = false;
  {
    VirtualPc pc;
    pc.start([] {
      // The wait in bioskey() can end here only by unwinding, when pc goes out of scope; the
      // guard's destructor records that the program's stack was left that way.
      struct Guard {
        ~Guard() { unwound = true; }
      } guard;
      bioskey(0);  // no key will ever come
      ADD_FAILURE() << "the wait returned on a halted machine";
    });
    EXPECT_EQ(pc.run_until_idle(), VirtualPc::Stop::starved);
    EXPECT_FALSE(pc.finished());
  }
  EXPECT_TRUE(unwound);
}

TEST(VirtualPc, ProgramThatNeverRanIsNotStartedAtTeardown) {
  static bool ran;
  ran = false;
  {
    VirtualPc pc;
    // start() only prepares the program; a run call would give it its first turn, and none comes.
    pc.start([] { ran = true; });
  }
  EXPECT_FALSE(ran);
}

TEST(VirtualPc, ExceptionFromTheProgramReachesTheTest) {
  VirtualPc pc;
  pc.start([] { throw std::runtime_error("boom"); });
  // The exception comes out of the run call on the test's thread and ends the program. A second
  // run reports returned and does not throw it again.
  EXPECT_THROW(pc.run_until_idle(), std::runtime_error);
  EXPECT_TRUE(pc.finished());
  EXPECT_EQ(pc.run_until_idle(), VirtualPc::Stop::returned);
}

TEST(VirtualPc, ScriptedLineKeepsOfferedBytesInTimeOrder) {
  pc::VirtualClock clock;
  pc::ScriptedLine line(&clock);
  line.inject_at(Instant{} + 2ms, "c");
  line.inject("ab");
  line.inject_at(Instant{} + 2ms, "d");
  // 'x' is due at 1 ms and 'y' at 2 ms. In time order that makes a and b at 0, x at 1 ms, then c,
  // d and y at 2 ms.
  line.inject_paced(Instant{} + 1ms, 1ms, "xy");
  EXPECT_EQ(line.pending(), 6u);
  EXPECT_EQ(line.next_receive_due(), Instant{});
  std::string got;
  while (const auto byte = line.take_received(Instant{} + 1ms))
    got.push_back(static_cast<char>(*byte));
  EXPECT_EQ(got, "abx");
  EXPECT_EQ(line.next_receive_due(), Instant{} + 2ms);
  while (const auto byte = line.take_received(Instant{} + 5ms))
    got.push_back(static_cast<char>(*byte));
  EXPECT_EQ(got, "abxcdy") << "same instant: in the order offered";
  EXPECT_EQ(line.pending(), 0u);
  EXPECT_EQ(line.next_receive_due(), std::nullopt);
}

TEST(FreshProcess, EachScenarioStartsWithFreshStaticsAndFailuresReachTheParent) {
  static int counter = 0;
  for (int i = 0; i < 2; ++i) {
    dorva::test::in_fresh_process([] {
      ++counter;
      EXPECT_EQ(counter, 1);
    });
  }
  EXPECT_EQ(counter, 0) << "the parent's copy is untouched";
  // The inner failures are wanted: the macro passes only if the parent records one nonfatal
  // failure whose text contains the given words.
  EXPECT_NONFATAL_FAILURE(dorva::test::in_fresh_process([] { EXPECT_EQ(1, 2); }, "doomed"),
                          "doomed failed in its process");
  EXPECT_NONFATAL_FAILURE(
      dorva::test::in_fresh_process([] { throw std::runtime_error("x"); }, "thrower"),
      "thrower failed in its process");
  EXPECT_NONFATAL_FAILURE(dorva::test::in_fresh_process(
                              [] {
                                VirtualPc pc;
                                // This failure is raised on a thread other than the scenario's
                                // own, and must still count.
                                pc.start([] { ADD_FAILURE() << "on the program's thread"; });
                                pc.run_until_idle();
                              },
                              "program thread"),
                          "program thread failed in its process");
}

}  // namespace
