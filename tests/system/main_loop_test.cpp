// getkey on its own: it raises the DOS idle interrupt while no key waits, and turns the BIOS
// code into the key code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/main_loop.hpp"
#include "pc/runtime/dos.hpp"
#include "tests/system/system_harness.hpp"

namespace dorva::test {
namespace {

using namespace std::chrono_literals;

int idle_calls = 0;
interrupt_handler dos_idle = nullptr;
void counting_idle() {
  ++idle_calls;
  dos_idle();
}

TEST(Getkey, TurnsBiosCodesIntoKeyCodes) {
  SystemOnPc sys(false);
  std::vector<std::int16_t> codes;
  sys.pc.start([&] {
    dos_idle = getvect(0x28);
    setvect(0x28, counting_idle);
    for (int i = 0; i < 4; ++i) codes.push_back(getkey());
    setvect(0x28, dos_idle);
  });
  sys.pc.key_code(0x1E61);  // 'a': the character code
  sys.pc.key_code(0x3B00);  // F1: scan code | 0x80
  sys.pc.key_code(0x0000);  // Ctrl-Break: 0x80
  sys.pc.key_code(0x00BB);  // character 0xBB typed on the keypad: 0xBB, as F1
  ASSERT_EQ(sys.pc.run_until_idle(), pc::VirtualPc::Stop::returned);
  EXPECT_EQ(codes, (std::vector<std::int16_t>{0x61, 0xBB, 0x80, 0xBB}));
  EXPECT_EQ(idle_calls, 0);  // the keys were waiting already
}

TEST(Getkey, RaisesTheIdleInterruptWhileWaiting) {
  SystemOnPc sys(false);
  std::vector<std::int16_t> codes;
  sys.pc.start([&] {
    dos_idle = getvect(0x28);
    setvect(0x28, counting_idle);
    codes = {getkey()};
    setvect(0x28, dos_idle);
  });
  sys.pc.press_at(sys.pc.now() + 20ms, pc::Key::esc);
  // The idle interrupt raised once the key has arrived finds nothing scheduled and hands control
  // back for a moment; the program goes on when given it again.
  pc::VirtualPc::Stop stop = sys.pc.run_until_idle();
  for (int i = 0; i < 3 && stop == pc::VirtualPc::Stop::starved; ++i)
    stop = sys.pc.run_until_idle();
  ASSERT_EQ(stop, pc::VirtualPc::Stop::returned);
  EXPECT_EQ(codes, std::vector<std::int16_t>{27});
  EXPECT_GE(idle_calls, 1);
}

}  // namespace
}  // namespace dorva::test
