// The operator commands' replies: help, information lines, the print-control toggle, the rate
// entry with its table of accepted rates, and the port change.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "pc/keyboard.hpp"
#include "pc/machine.hpp"
#include "pc/uart8250.hpp"
#include "serial/receive_ring.hpp"
#include "tests/system/system_harness.hpp"

namespace dorva::test {
namespace {

using pc::Key;
using namespace std::chrono_literals;

const std::vector<std::string> help_lines(bool print_control) {
  return {"       >> Help Menu <<   ",
          "ESC     - Quit",
          "F1      - Help Menu",
          "CtrlF1  - Info",
          "F2      - Change baudrate",
          "F3      - Change Port",
          "F4      - Toggle Print Control Characters",
          "F5      - Toggle Display Format",
          "+       - Increase audio attenuation",
          "-       - Decrease audio attenuation",
          "W       - Select thru (no filtering",
          "S       - Select SSB ~2kHz Filter",
          "N       - Select CW ~500Hz Filter",
          "T       - Toggle Noise Filtering",
          print_control ? "PRINT CONTROL CHARACTERS ON" : "PRINT CONTROl CHARACTERS OFF",
          "(NOTE - also a simple ascii/dec/hex terminal)",
          ">>"};
}

// F1 ends the row the cursor is on and writes 17 lines below it, in yellow, the written blanks
// included; later text is light grey.
TEST(Help, WritesSeventeenYellowLinesBelowTheCursorRow) {
  for (bool print_control : {true, false}) {
    SCOPED_TRACE(print_control ? "control characters on" : "control characters off");
    in_fresh_process([&] {
      SystemOnPc sys;
      if (!print_control) {
        sys.press(Key::f4);  // its reply takes row 3
        ASSERT_EQ(sys.row(3), "CONTROL PRINT OFF");
      }
      const int start = sys.pc.cursor_row();
      sys.press(Key::f1);
      SCOPED_TRACE(sys.pc.screen_dump());
      EXPECT_EQ(sys.row(start), "");
      const std::vector<std::string> lines = help_lines(print_control);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const int r = start + 1 + static_cast<int>(i);
        EXPECT_EQ(sys.pc.row_text(r).substr(0, lines[i].size() + 1), lines[i] + " ") << "row " << r;
        EXPECT_TRUE(sys.row_attr(r, help_colours, 1, static_cast<int>(lines[i].size())))
            << "row " << r;
        EXPECT_TRUE(sys.row_attr(r, work_colours, static_cast<int>(lines[i].size()) + 1, 80))
            << "row " << r;
      }
      EXPECT_EQ(sys.pc.cursor_row(), start + 18);
      EXPECT_EQ(sys.pc.cursor_col(), 1);
      EXPECT_TRUE(sys.line(2).sent().empty());
    });
  }
}

TEST(Help, ScrollsTheWorkWindowOnly) {
  SystemOnPc sys;
  sys.press(Key::f1);
  sys.press(Key::f1);
  SCOPED_TRACE(sys.pc.screen_dump());
  EXPECT_EQ(sys.row(1), status_row_at_start);
  EXPECT_EQ(sys.row(24), ">>");
  EXPECT_EQ(sys.row(23), "(NOTE - also a simple ascii/dec/hex terminal)");
  EXPECT_EQ(sys.row(7), "");  // the second help's first, empty row
  EXPECT_EQ(sys.row(8), "       >> Help Menu <<");
  EXPECT_EQ(sys.row(25), "");
  EXPECT_EQ(sys.pc.cursor_row(), 25);
}

TEST(Info, WritesVersionCreditAndAddressThenAnEmptyRow) {
  SystemOnPc sys;
  sys.press(Key::f1, pc::Mod::ctrl);
  SCOPED_TRACE(sys.pc.screen_dump());
  EXPECT_EQ(sys.row(3), "");
  EXPECT_EQ(sys.row(4), "Simple Terminal Emulator");
  // The credit is the call sign at the right end of the status row.
  const std::string status = sys.row(1);
  const std::string call_sign = status.substr(status.find_last_of(' ') + 1);
  EXPECT_EQ(sys.row(5), "Version 1.00120596  " + call_sign);
  const std::string address = sys.row(6);
  ASSERT_GE(address.size(), 3u);
  EXPECT_EQ(address.front(), '[');
  EXPECT_EQ(address.back(), ']');
  EXPECT_EQ(sys.row(7), "");
  EXPECT_EQ(sys.pc.cursor_row(), 8);
  EXPECT_TRUE(sys.row_attr(4, work_colours));
}

TEST(PrintControl, F4TogglesAndSaysSoWithoutRedrawing) {
  SystemOnPc sys;
  sys.press(Key::f4);
  EXPECT_EQ(PRN_CTRL, 0);
  sys.press(Key::f4);
  EXPECT_EQ(PRN_CTRL, 1);
  EXPECT_EQ(sys.row(1), status_row_at_start);
  EXPECT_EQ(sys.row(2), banner);
  EXPECT_EQ(sys.row(3), "CONTROL PRINT OFF");
  EXPECT_EQ(sys.row(4), "CONTROL PRINT ON");
  EXPECT_EQ(sys.pc.cursor_row(), 5);
  EXPECT_TRUE(sys.line(2).sent().empty());
}

struct RateEntry {
  const char* name;
  std::string keys;  // typed after F2
  std::uint32_t selected;
  bool rejected;
};

TEST(Changebaud, Entries) {
  const std::vector<RateEntry> cases = {
      {"115200", "115200\r", 115200, false},
      {"1000 is not a rate", "1000\r", 19200, true},
      {"a letter ends the entry with no number", "q", 9600, false},
      {"4800x ends at the x", "4800x", 4800, false},
      {"leading Enters are skipped", "\r\r2400\r", 2400, false},
      {"ESC ends the entry with no number", "\x1B", 9600, false},
      {"12 then Backspace", "12\b", 19200, true},
      {"+4800", "+4800\r", 4800, false},
      {"-4800 wraps to a huge number", "-4800\r", 19200, true},
      {"45", "45\r", 45, false},
  };
  for (const RateEntry& c : cases) {
    SCOPED_TRACE(c.name);
    in_fresh_process([&] {
      SystemOnPc sys;
      sys.press(Key::f2);
      EXPECT_EQ(sys.row(3), "Enter baudrate:");
      sys.type(c.keys);
      SCOPED_TRACE(sys.pc.screen_dump());
      EXPECT_FALSE(sys.pc.finished());
      EXPECT_EQ(BAUD, c.selected);
      const std::string baud = std::to_string(c.selected);
      EXPECT_NE(sys.row(1).find("[Baud: " + baud + "]"), std::string::npos);
      EXPECT_EQ(sys.row(2), "Baudrate selected " + baud + ">>");
      EXPECT_TRUE(sys.rows_blank(3, 25));
      EXPECT_EQ(sys.pc.bells(), c.rejected ? 1u : 0u);
      EXPECT_EQ(sys.line(2).settings().bits_per_second(), c.selected);
      // The keys of the entry, the one that ended it included, went to the entry only.
      EXPECT_TRUE(sys.line(2).sent().empty()) << sys.line(2).sent_bytes();
      // The next key is the main loop's again.
      sys.type("\r");
      EXPECT_EQ(sys.line(2).sent_bytes(), "\r");
    });
  }
}

// A rejected rate: the message over the start of the entry's row and the bell, in view for one
// second of machine time; then the screen is redrawn.
TEST(Changebaud, RejectedRatePausesOneSecondWithTheMessage) {
  SystemOnPc sys;
  sys.press(Key::f2);
  const pc::Instant typed = sys.pc.now();
  sys.pc.type("1000\r");
  EXPECT_EQ(sys.pc.run_for(999ms), pc::VirtualPc::Stop::time_up);
  EXPECT_EQ(sys.row(3), "ERROR: Current baudrate retained") << sys.pc.screen_dump();
  EXPECT_EQ(sys.pc.bells(), 1u);
  EXPECT_EQ(sys.row(1), status_row_at_start);

  sys.run();
  EXPECT_EQ(sys.row(2), "Baudrate selected 19200>>");
  EXPECT_GE(sys.pc.now() - typed, 1000ms);
  EXPECT_LT(sys.pc.now() - typed, 1010ms);
}

// The ring is not emptied: what arrived during the entry shows in the redrawn window.
TEST(Changebaud, BytesReceivedDuringTheEntryShowAfterTheRedraw) {
  SystemOnPc sys;
  sys.press(Key::f2);
  sys.line(2).inject("hello");
  sys.pc.type_at(sys.pc.now() + 50ms, "4800\r");
  sys.run();
  EXPECT_EQ(sys.row(2), "Baudrate selected 4800>>");
  EXPECT_EQ(sys.row(3), "hello") << sys.pc.screen_dump();
}

// Pushes one byte into a UART as soon as a key waits in the BIOS queue: the byte arrives after
// the drain of that pass, before the key's command runs. Then it looks whether the ring held it
// before the key was taken.
class PushWhenKeyWaits {
 public:
  explicit PushWhenKeyWaits(pc::Machine& machine)
      : machine_(machine), probe_(machine, [this] { return look(); }) {}
  void arm(int com) {
    com_ = com;
    pushed_ = false;
    ring_held_byte_ = false;
    probe_.start();
  }
  bool ring_held_byte() const { return ring_held_byte_; }

 private:
  bool look() {
    if (pushed_) {
      ring_held_byte_ = buffer_in != buffer_out;
      return ring_held_byte_ || machine_.keyboard().empty();
    }
    if (machine_.keyboard().empty()) return false;
    machine_.uart(com_).push_received('Q');
    pushed_ = true;
    return false;
  }

  pc::Machine& machine_;
  BoundaryProbe probe_;
  int com_ = 0;
  bool pushed_ = false;
  bool ring_held_byte_ = false;
};

// F3 twice: back to the first port, the ring emptied each time, so a byte of the port left that
// waited in the ring is never shown.
TEST(Changeport, TogglesPortsAndEmptiesTheRing) {
  SystemOnPc sys;
  PushWhenKeyWaits pusher(sys.pc.machine());
  sys.line(2).inject("xy");
  sys.run();
  ASSERT_EQ(buffer_in, 2);

  pusher.arm(2);
  sys.press(Key::f3);
  EXPECT_TRUE(pusher.ring_held_byte());
  EXPECT_EQ(SERIALPORT, 1);
  EXPECT_EQ(buffer_in, 0);
  EXPECT_EQ(buffer_out, 0);
  EXPECT_EQ(sys.row(1),
            "DORVA 1.00     [Port: 1]    [Baud: 19200]   [ CHAR  ]  F1-Help         TOLVER");
  EXPECT_EQ(sys.row(2), "Port: 1    Baud: 19200>>");
  EXPECT_TRUE(sys.rows_blank(3, 25)) << sys.pc.screen_dump();
  EXPECT_EQ(sys.line(1).settings().divisor, 6);
  EXPECT_EQ(sys.line(1).modem_outputs(), (pc::ModemOutputs{true, true, false, true}));
  sys.type("a");
  EXPECT_EQ(sys.line(1).sent_bytes(), "a");

  pusher.arm(1);
  sys.press(Key::f3);
  EXPECT_TRUE(pusher.ring_held_byte());
  EXPECT_EQ(SERIALPORT, 2);
  EXPECT_EQ(buffer_in, 0);
  EXPECT_EQ(buffer_out, 0);
  EXPECT_EQ(sys.row(1), status_row_at_start);
  EXPECT_EQ(sys.row(2), "Port: 2    Baud: 19200>>");
  EXPECT_TRUE(sys.rows_blank(3, 25)) << sys.pc.screen_dump();
  sys.type("b");
  EXPECT_EQ(sys.line(2).sent_bytes(), "b");
}

TEST(Changeport, ReplyNamesTheRateInForce) {
  SystemOnPc sys;
  sys.press(Key::f2);
  sys.type("2400\r");
  sys.press(Key::f3);
  EXPECT_EQ(sys.row(2), "Port: 1    Baud: 2400>>");
  EXPECT_EQ(sys.line(1).settings().bits_per_second(), 2400u);
}

// Keys typed while a burst is collecting wait in the keyboard's buffer; each is handled in a pass
// of its own, in the order typed, after the whole burst has been shown.
TEST(MainLoop, KeysTypedDuringABurstAreHandledAfterItIsShown) {
  SystemOnPc sys;
  sys.press(Key::f2);
  const pc::Instant t0 = sys.pc.now();
  sys.pc.type("1000\r");  // rejected: a one-second pause in which the loop does not run
  std::string burst;
  for (int i = 0; i < 50; ++i) burst += "0123456789";
  burst += "END";
  sys.line(2).inject_at(t0 + 100ms, burst);
  sys.pc.type_at(t0 + 500ms, "n");
  sys.pc.press_at(t0 + 500ms, Key::f4);
  sys.pc.type_at(t0 + 500ms, "N");
  sys.run();

  EXPECT_EQ(sys.line(2).sent_bytes(), "nN");
  ASSERT_EQ(sys.line(2).sent().size(), 2u);
  EXPECT_GE(sys.line(2).sent()[0].at - t0, 1000ms);
  std::string shown;
  for (int r = 3; r <= 25; ++r) shown += sys.pc.row_text(r);
  EXPECT_EQ(sys.row(2), "Baudrate selected 19200>>");
  EXPECT_EQ(shown.substr(0, burst.size() + 17), burst + "CONTROL PRINT OFF")
      << sys.pc.screen_dump();
}

}  // namespace
}  // namespace dorva::test
