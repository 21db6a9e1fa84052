// The receive ring: wrap-around at slot 2047, the full ring that keeps what waits and drops (and
// counts) what comes on top, and the drain that never reads past buffer_in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "console/display.hpp"
#include "core/settings.hpp"
#include "pc/runtime/dos.hpp"
#include "serial/receive_ring.hpp"
#include "serial/serial_driver.hpp"
#include "tests/system/system_harness.hpp"

namespace dorva::test {
namespace {

using namespace std::chrono_literals;

// The programs below set the port up at time 0; the far end starts sending once it is set up.
constexpr pc::Instant after_setup = pc::Instant{} + 1ms;

TEST(ReceiveRing, WrapsFromSlot2047ToZero) {
  SystemOnPc sys(false);
  sys.pc.start([] {
    initserialport();
    clear_serial_queue();
    buffer_in = buffer_out = 2046;
    delay(100);
  });
  sys.line(2).inject_at(after_setup, "xyz");
  ASSERT_EQ(sys.pc.run_until_idle(), pc::VirtualPc::Stop::returned);
  EXPECT_EQ(com_buffer[2046], 'x');
  EXPECT_EQ(com_buffer[2047], 'y');
  EXPECT_EQ(com_buffer[0], 'z');
  EXPECT_EQ(buffer_in, 1);
  EXPECT_EQ(buffer_out, 2046);
  EXPECT_EQ(rx_dropped, 0u);
}

// A string of n bytes that tells its positions apart.
std::string numbered(int n) {
  std::string bytes;
  for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  return bytes;
}

TEST(ReceiveRing, FullRingKeepsWhatWaitsAndDropsTheRest) {
  SystemOnPc sys(false);
  sys.pc.start([] {
    BAUD = 115200;
    initserialport();
    clear_serial_queue();
    delay(1000);  // 2050 bytes at 115200 bit/s take about 178 ms
  });
  const std::string burst = numbered(2050);
  sys.line(2).inject_at(after_setup, burst);
  ASSERT_EQ(sys.pc.run_until_idle(), pc::VirtualPc::Stop::returned);
  EXPECT_EQ(sys.line(2).pending(), 0u);
  EXPECT_EQ(buffer_out, 0);
  EXPECT_EQ(buffer_in, 2047);
  EXPECT_EQ(rx_dropped, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(com_buffer), 2047), burst.substr(0, 2047));
}

// After an overflow the drain shows the 2047 kept bytes, stops at buffer_in, and the ring takes
// new bytes again.
TEST(ReceiveRing, DrainAfterOverflowShowsKeptBytesAndRingRecovers) {
  SystemOnPc sys(false);
  sys.pc.start([] {
    BAUD = 115200;
    FORMAT = 0;  // one row per byte: the bottom rows name the last bytes shown
    initserialport();
    clear_serial_queue();
    delay(1000);
    printbuffer();
    delay(100);
    printbuffer();
  });
  std::string burst = numbered(2046) + "#$%&";  // the kept ones end with '#'
  sys.line(2).inject_at(after_setup, burst);
  sys.line(2).inject_at(pc::Instant{} + 1050ms, "!");
  ASSERT_EQ(sys.pc.run_until_idle(), pc::VirtualPc::Stop::returned);
  EXPECT_EQ(rx_dropped, 3u);
  EXPECT_EQ(buffer_out, buffer_in);
  EXPECT_EQ(buffer_in, 0);  // 2047 kept, then '!' in slot 2047
  EXPECT_EQ(com_buffer[2047], '!');
  // Each row ends with a line end, so the last one shown is above the cursor's empty row.
  EXPECT_EQ(sys.row(22), "114 dec  72 h") << sys.pc.screen_dump();  // 'r', slot 2045
  EXPECT_EQ(sys.row(23), " 35 dec  23 h");                          // '#', slot 2046
  EXPECT_EQ(sys.row(24), " 33 dec  21 h");                          // '!', after the overflow
  EXPECT_EQ(sys.row(25), "");
}

}  // namespace
}  // namespace dorva::test
