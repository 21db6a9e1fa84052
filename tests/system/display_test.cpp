// The received-data display: CHAR format with control characters printed or shown as ".",
// DEC/HEX format one row per byte, and a drain that shows what arrives while it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "console/display.hpp"
#include "console/screen.hpp"
#include "pc/machine.hpp"
#include "pc/runtime/dos.hpp"
#include "pc/uart8250.hpp"
#include "serial/receive_ring.hpp"
#include "serial/serial_driver.hpp"
#include "tests/system/system_harness.hpp"

namespace dorva::test {
namespace {

using pc::Key;
using namespace std::chrono_literals;
using namespace std::string_literals;

struct DisplayCase {
  const char* name;
  std::vector<Key> keys;  // pressed before the bytes arrive
  std::string bytes;
  int first_row;                  // where the expected rows start
  std::vector<std::string> rows;  // CP437 codes, trailing blanks cut
};

TEST(Display, Formats) {
  const std::vector<DisplayCase> cases = {
      // F5 clears the work window: DEC/HEX rows start on row 2.
      {"DEC/HEX",
       {Key::f5},
       "\x41\x0A\xC8",
       2,
       {" 65 dec  41 h", " 10 dec   a h", "200 dec  c8 h", ""}},
      {"DEC/HEX, control characters not printed",
       {Key::f4, Key::f5},
       "\x0A\x00\xFF"s,
       2,
       {" 10 dec   a h", "  0 dec   0 h", "255 dec  ff h"}},
      {"CHAR, control characters printed",
       {},
       "A\x0D\x0A"
       "B",
       3,
       {"A", "B"}},
      {"CHAR, control characters not printed",
       {Key::f4},
       "A\x0D\x0A"
       "B",
       3,
       {"CONTROL PRINT OFF", "A..B"}},
      {"CHAR, not printed: 0x80-0xFF as '.', 0x20-0x7F as they are",
       {Key::f4},
       "\xE9\x7F\x80\xFF \x1F~",
       4,
       {".\x7F.. .~"}},
      {"CHAR, printed: 0xE9 and 0x01 as glyphs", {}, "\xE9\x01", 3, {"\xE9\x01"}},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    in_fresh_process([&] {
      SystemOnPc sys;
      for (Key key : c.keys) sys.press(key);
      sys.line(2).inject(c.bytes);
      sys.run();
      for (std::size_t i = 0; i < c.rows.size(); ++i) {
        const int r = c.first_row + static_cast<int>(i);
        EXPECT_EQ(sys.row_codes(r), c.rows[i]) << "row " << r << "\n" << sys.pc.screen_dump();
      }
    });
  }
}

// The display format is read for every byte: bytes received after F5 use the new format.
TEST(Display, FormatChangeAppliesFromTheNextByte) {
  SystemOnPc sys;
  sys.line(2).inject("ok");
  sys.run();
  EXPECT_EQ(sys.row(3), "ok");
  sys.press(Key::f5);
  sys.line(2).inject("ok");
  sys.run();
  EXPECT_EQ(sys.row(2), "111 dec  6f h");
  EXPECT_EQ(sys.row(3), "107 dec  6b h");
}

// A partial line shows at once, in the colours in force: white on blue, light grey after help.
TEST(Display, BytesShowAtOnceInTheColoursInForce) {
  SystemOnPc sys;
  sys.line(2).inject("ab");
  sys.run();
  EXPECT_EQ(sys.row(3), "ab");
  EXPECT_TRUE(sys.row_attr(3, work_colours, 1, 2));
  EXPECT_EQ(sys.pc.cursor_col(), 3);

  sys.press(Key::f1);
  const int row = sys.pc.cursor_row();
  sys.line(2).inject("cd");
  sys.run();
  EXPECT_EQ(sys.row(row), "cd");
  EXPECT_TRUE(sys.row_attr(row, after_help_colours, 1, 2));

  // The next setwindows makes it white again.
  sys.press(Key::f5);
  sys.press(Key::f5);
  sys.line(2).inject("e");
  sys.run();
  EXPECT_EQ(sys.row(2), "e");
  EXPECT_TRUE(sys.row_attr(2, work_colours, 1, 1));
}

TEST(Display, ByteArrivingDuringTheDrainIsShownInTheSameCall) {
  SystemOnPc sys(false);
  // From the end of the delay on, a byte pushed at the boundary after the drain showed its first.
  bool pushed = false;
  BoundaryProbe pusher(sys.pc.machine(), [&] {
    if (buffer_out != 1) return false;
    pushed = true;
    sys.pc.machine().uart(2).push_received('Z');
    return true;
  });
  pusher.start_at(pc::Instant{} + 10ms);
  bool empty_after = false;
  sys.pc.start([&] {
    initserialport();
    clear_serial_queue();
    setwindows();
    delay(10);
    printbuffer();
    empty_after = buffer_in == buffer_out;
    restore_serialint();
  });
  sys.line(2).inject_at(pc::Instant{} + 1ms, "AB");
  ASSERT_EQ(sys.pc.run_until_idle(), pc::VirtualPc::Stop::returned);
  EXPECT_TRUE(pushed);
  EXPECT_TRUE(empty_after);
  EXPECT_EQ(sys.row(2), "ABZ") << sys.pc.screen_dump();
}

}  // namespace
}  // namespace dorva::test
