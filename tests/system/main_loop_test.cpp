// getkey on its own: it raises the DOS idle interrupt while no key waits, and turns the BIOS
// code into the key code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/main_loop.hpp"
#include "pc/host_hooks.hpp"
#include "pc/machine.hpp"
#include "pc/runtime/dos.hpp"
#include "pc/uart8250.hpp"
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

// Something that wakes an idle machine now and then without typing a key.
class Wakeups {
 public:
  Wakeups(pc::Machine& machine, std::vector<pc::Instant> at)
      : at_(std::move(at)), event_(machine.scheduler(), this, [](void* self, pc::Instant now) {
          static_cast<Wakeups*>(self)->woke(now);
        }) {
    if (!at_.empty()) event_.arm(at_.front());
  }

 private:
  void woke(pc::Instant now) {
    std::erase_if(at_, [&](pc::Instant t) { return t <= now; });
    if (!at_.empty()) event_.arm(at_.front());
  }
  std::vector<pc::Instant> at_;
  pc::Event event_;
};

TEST(Getkey, RaisesTheIdleInterruptWhileWaiting) {
  SystemOnPc sys(false);
  Wakeups wakeups(sys.pc.machine(), {sys.pc.now() + 5ms, sys.pc.now() + 10ms});
  std::vector<std::int16_t> codes;
  sys.pc.start([&] {
    dos_idle = getvect(0x28);
    setvect(0x28, counting_idle);
    codes = {getkey()};
    setvect(0x28, dos_idle);
  });
  sys.pc.press_at(sys.pc.now() + 20ms, pc::Key::esc);
  // A key that arrives during an idle call is seen at once: the wait never stalls with a key
  // waiting in the BIOS queue.
  ASSERT_EQ(sys.pc.run_until_idle(), pc::VirtualPc::Stop::returned);
  EXPECT_EQ(codes, std::vector<std::int16_t>{27});
  EXPECT_GE(idle_calls, 1);
}

// The loop's first pass drains the ring before it looks at the keyboard: a byte that came in
// while the screen was being drawn is shown before a key typed ahead is acted on. The byte is
// offered as the start-up reads the modem status (the set-up's last access), so it enters the
// receive register after the ring was cleared, while the screen is drawn.
TEST(MainLoop, FirstPassShowsWhatCameInBeforeItReadsAKey) {
  SystemOnPc sys(false);
  AccessLog log;
  BusTrace com2(sys.pc.machine(), sys.pc.machine().uart(2), 0x2F8, 8, log);
  bool offered = false;
  com2.on_read([&](const Access& a) {
    if (a.port != 0x2F8 + pc::Uart8250::msr || offered) return;
    offered = true;
    sys.line(2).inject("Q");
  });
  sys.pc.press(pc::Key::f4);
  sys.start();
  ASSERT_TRUE(offered);
  EXPECT_EQ(sys.line(2).pending(), 0u);
  EXPECT_EQ(sys.row(3), "QCONTROL PRINT OFF") << sys.pc.screen_dump();
  EXPECT_EQ(sys.row(4), "");
}

}  // namespace
}  // namespace dorva::test
