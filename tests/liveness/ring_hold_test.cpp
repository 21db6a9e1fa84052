// The receive ring while the display cannot drain it: during the rate entry (the main loop waits
// in the entry's key wait) and during the one-second pause after a refused rate. The receive
// interrupt keeps filling the ring; once it is full the oldest 2047 bytes stay, what comes on top
// is dropped and counted, and the drain afterwards shows exactly the kept ones.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/settings.hpp"
#include "serial/receive_ring.hpp"
#include "tests/system/system_harness.hpp"

namespace dorva::test {
namespace {

using namespace std::chrono_literals;
using pc::Key;

constexpr int sent = 3000;
constexpr int kept = 2047;

// Byte i of the stream: 251 is prime, so neighbouring positions never look alike.
std::uint8_t stream_byte(int i) {
  return static_cast<std::uint8_t>(i % 251);
}

std::string dec_hex_row(std::uint8_t byte) {
  char row[16];
  std::snprintf(row, sizeof row, "%3i dec  %2x h", byte, byte);
  return row;
}

struct Stall {
  const char* name;
  const char* rate_first;  // typed into an entry before the stall, nullptr for none
  const char* typed;       // what ends the stall
  pc::Duration typed_after;
};

// Each stall runs in a process of its own: the system's state is the program's globals.
void expect_oldest_kept(const Stall& stall) {
  {
    SCOPED_TRACE(stall.name);
    SystemOnPc sys;
    sys.press(Key::f5);  // DEC/HEX: one row per byte, so the last rows name the last bytes
    if (stall.rate_first != nullptr) {
      sys.press(Key::f2);
      sys.type(stall.rate_first);
    }
    const std::uint32_t dropped_before = rx_dropped;
    sys.press(Key::f2);
    std::string stream;
    for (int i = 0; i < sent; ++i) stream.push_back(static_cast<char>(stream_byte(i)));
    sys.line(2).inject(stream);
    sys.pc.type_at(sys.pc.now() + stall.typed_after, stall.typed);
    sys.run();

    EXPECT_EQ(sys.line(2).pending(), 0u);
    EXPECT_EQ(rx_dropped - dropped_before, static_cast<std::uint32_t>(sent - kept));
    EXPECT_EQ(buffer_in, buffer_out);  // all that was kept has been shown
    // The drain showed the kept bytes in order and nothing after them: the last two rows are
    // the stream's bytes 2045 and 2046, the cursor's row below is empty.
    EXPECT_EQ(sys.row(23), dec_hex_row(stream_byte(kept - 2))) << sys.pc.screen_dump();
    EXPECT_EQ(sys.row(24), dec_hex_row(stream_byte(kept - 1))) << sys.pc.screen_dump();
    EXPECT_EQ(sys.row(25), "");

    // The ring takes bytes again once drained.
    sys.line(2).inject("A");
    sys.run();
    EXPECT_EQ(sys.row(24), " 65 dec  41 h") << sys.pc.screen_dump();
    EXPECT_EQ(rx_dropped - dropped_before, static_cast<std::uint32_t>(sent - kept));
  }
}

TEST(RingWhileTheDisplayStalls, DuringTheRateEntry) {
  // 3000 bytes at 19200 bit/s take 1.56 s: all of them arrive while the entry waits.
  expect_oldest_kept({"rate entry", nullptr, "4800\r", 2s});
}

TEST(RingWhileTheDisplayStalls, DuringThePauseAfterARefusedRate) {
  // At 115200 bit/s they take 0.26 s, well inside the pause that follows a refused rate.
  expect_oldest_kept({"pause after a refused rate", "115200\r", "1000\r", 0ms});
}

}  // namespace
}  // namespace dorva::test
