// Start-up screen, the status row and its F5 label, and the sign-off screen.
#include <gtest/gtest.h>

#include "core/settings.hpp"
#include "pc/cpu.hpp"
#include "pc/machine.hpp"
#include "tests/system/system_harness.hpp"

namespace dorva::test {
namespace {

using pc::Key;

TEST(StartUp, StatusRowBannerAndColours) {
  SystemOnPc sys;
  SCOPED_TRACE(sys.pc.screen_dump());
  EXPECT_EQ(sys.row(1), status_row_at_start);
  EXPECT_TRUE(sys.row_attr(1, status_colours));
  EXPECT_EQ(sys.row(2), banner);
  for (int r = 2; r <= 25; ++r) EXPECT_TRUE(sys.row_attr(r, work_colours)) << "row " << r;
  EXPECT_TRUE(sys.rows_blank(3, 25));
  EXPECT_EQ(sys.pc.cursor_row(), 3);
  EXPECT_EQ(sys.pc.cursor_col(), 1);
}

// FORMAT starts at 1, shown as [ CHAR  ], so the first press gives [DEC/HEX] and the second
// returns to the start. The clearing takes the banner away too, which leaves the cursor in row 2
// instead of row 3.
TEST(StatusRow, F5SwitchesLabelAndClearsWorkWindow) {
  SystemOnPc sys;
  sys.press(Key::f5);
  EXPECT_EQ(sys.row(1),
            "DORVA 1.00     [Port: 2]    [Baud: 19200]   [DEC/HEX]  F1-Help         TOLVER");
  EXPECT_TRUE(sys.row_attr(1, status_colours));
  EXPECT_TRUE(sys.rows_blank(2, 25)) << sys.pc.screen_dump();
  EXPECT_EQ(sys.pc.cursor_row(), 2);

  sys.press(Key::f5);
  EXPECT_EQ(sys.row(1), status_row_at_start);
  EXPECT_EQ(FORMAT, 1);
  // F5 acts on the screen alone: neither press puts a byte on the line.
  EXPECT_TRUE(sys.line(2).sent().empty());
}

// Built unstarted, so that FORMAT is already 7 when the first status row is drawn. 'A' then shows
// as a number, 65 or hex 41, and F5 leads from 7 to 1.
TEST(StatusRow, FormatOtherThanZeroOrOneCountsAsDecHex) {
  SystemOnPc sys(false);
  FORMAT = 7;
  sys.start();
  EXPECT_NE(sys.row(1).find("[DEC/HEX]"), std::string::npos) << sys.row(1);
  sys.line(2).inject("A");
  sys.run();
  EXPECT_EQ(sys.row(3), " 65 dec  41 h");

  sys.press(Key::f5);
  EXPECT_EQ(FORMAT, 1);
  EXPECT_NE(sys.row(1).find("[ CHAR  ]"), std::string::npos) << sys.row(1);
}

// 115200 has one digit more than 19200, which makes the row 78 characters long, still within 80
// columns. The message in row 2 shows that nothing spilled over.
TEST(StatusRow, WidestRowFitsOnOneLine) {
  SystemOnPc sys;
  sys.press(Key::f2);
  sys.type("115200\r");
  EXPECT_EQ(sys.row(1),
            "DORVA 1.00     [Port: 2]    [Baud: 115200]   [ CHAR  ]  F1-Help         TOLVER");
  EXPECT_EQ(sys.row(2), "Baudrate selected 115200>>");
}

// Sign-off: the screen white on black and empty but for the closing line, every vector the
// system installed put back, whether or not the port was changed.
void expect_signed_off(SystemOnPc& sys) {
  // A failed ASSERT here leaves only this helper; the calling test goes on.
  ASSERT_TRUE(sys.pc.finished());
  SCOPED_TRACE(sys.pc.screen_dump());
  EXPECT_EQ(sys.row(1), "--... ...-- DORVA.exe terminated.");
  for (int r = 1; r <= 25; ++r) EXPECT_TRUE(sys.row_attr(r, signoff_colours)) << "row " << r;
  EXPECT_TRUE(sys.rows_blank(2, 25));
  EXPECT_EQ(sys.pc.cursor_row(), 2);
  EXPECT_EQ(sys.pc.cursor_col(), 1);
  const pc::Cpu& cpu = sys.pc.machine().cpu();
  // 0x0B is the vector of port 2 and 0x0C that of port 1.
  for (int vector : {0x0B, 0x0C}) {
    EXPECT_EQ(cpu.vector(vector), pc::Cpu::default_handler(vector)) << "vector " << vector;
  }
}

TEST(SignOff, AfterEscScreenAndVectorsAreRestored) {
  SystemOnPc sys;
  // Proves that the handler was installed; otherwise the restored vector would show nothing.
  ASSERT_NE(sys.pc.machine().cpu().vector(0x0B), pc::Cpu::default_handler(0x0B));
  sys.press(Key::esc);
  expect_signed_off(sys);
  // The sign-off set the port up once more with the settings in force.
  EXPECT_EQ(sys.line(2).settings().divisor, 6);
}

TEST(SignOff, AfterPortChangesEveryVectorIsRestored) {
  for (int changes : {1, 2, 3}) {
    SCOPED_TRACE(changes);
    // SERIALPORT is a global and outlives a SystemOnPc, while the next line of expectations counts
    // from port 2: one or three changes end on port 1, two on port 2.
    in_fresh_process([&] {
      SystemOnPc sys;
      for (int i = 0; i < changes; ++i) sys.press(Key::f3);
      EXPECT_EQ(SERIALPORT, changes % 2 == 1 ? 1 : 2);
      sys.press(Key::esc);
      expect_signed_off(sys);
    });
  }
}

TEST(SignOff, UsesTheRateInForce) {
  SystemOnPc sys;
  sys.press(Key::f2);
  sys.type("2400\r");
  // Forgets whatever went out before, so that the ESC byte must be the only one sent from here on.
  sys.line(2).clear_sent();
  sys.press(Key::esc);
  ASSERT_TRUE(sys.pc.finished());
  EXPECT_EQ(sys.line(2).sent_bytes(), "\x1B");
  EXPECT_EQ(sys.line(2).settings().bits_per_second(), 2400u);
  EXPECT_EQ(sys.row(1), "--... ...-- DORVA.exe terminated.");
}

}  // namespace
}  // namespace dorva::test
