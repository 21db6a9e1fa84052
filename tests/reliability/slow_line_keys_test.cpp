// Keys typed back to back at a slow line rate: each waits for the transmitter in turn, and the
// machine must let time pass while the system polls the line status.
#include <gtest/gtest.h>

#include "core/main_loop.hpp"
#include "core/settings.hpp"
#include "pc/keys.hpp"
#include "tests/support/support.hpp"
#include "tests/virtual_pc/virtual_pc.hpp"

namespace {

TEST(SlowLine, KeysTypedAfterARateChangeAllLeave) {
  dorva::test::in_fresh_process([] {
    pc::VirtualPc pc;
    pc.start([] { dorva::main(); });
    pc.run_until_idle();
    pc.press(pc::Key::f2);
    pc.type("300\r");
    for (int i = 0; i < 6; ++i) pc.press(pc::Key::enter);
    pc.run_until_idle();
    EXPECT_EQ(dorva::BAUD, 300u);
    EXPECT_EQ(pc.line(2).sent_bytes(), std::string(6, '\r'));
  });
}

}  // namespace
