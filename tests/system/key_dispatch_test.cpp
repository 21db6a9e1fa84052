// The key binding table against transmission: which keys reach the board as one byte, which do
// nothing, which run a command, and ESC.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/keys.hpp"
#include "tests/system/system_harness.hpp"

namespace dorva::test {
namespace {

using pc::Key;
using pc::Mod;
using namespace std::chrono_literals;

std::uint16_t code_of(Key key, Mod mod = Mod::none) {
  return pc::bios_code(key, mod).value();
}

struct SentKey {
  const char* name;
  std::uint16_t bios_code;
  std::uint8_t sent;
};

// Keys outside the table are sent as their key code: the character, or the scan code | 0x80.
TEST(KeyDispatch, UnboundKeysAreSentAsOneByteAndNotShown) {
  const std::vector<SentKey> cases = {
      {"F9", code_of(Key::f9), 0xC3},
      {"Home", code_of(Key::home), 0xC7},
      {"PgUp", code_of(Key::page_up), 0xC9},
      {"End", code_of(Key::end), 0xCF},
      {"PgDn", code_of(Key::page_down), 0xD1},
      {"Ins", code_of(Key::insert), 0xD2},
      {"Del", code_of(Key::del), 0xD3},
      {"Shift-F1", code_of(Key::f1, Mod::shift), 0xD4},
      {"Ctrl-F2", code_of(Key::f2, Mod::ctrl), 0xDF},
      {"Alt-F1", code_of(Key::f1, Mod::alt), 0xE8},
      {"Ctrl-Break (code 0x0000)", 0x0000, 0x80},
      {"n", pc::bios_code_for_char('n'), 0x6E},
      {"N", pc::bios_code_for_char('N'), 0x4E},
      {"Enter", code_of(Key::enter), 0x0D},
      {"+", pc::bios_code_for_char('+'), 0x2B},
      {"Backspace", code_of(Key::backspace), 0x08},
      {"Alt-A (character 0)", pc::bios_code_alt('a').value(), 0x9E},
  };
  SystemOnPc sys;
  for (const SentKey& c : cases) {
    SCOPED_TRACE(c.name);
    sys.line(2).clear_sent();
    sys.key_code(c.bios_code);
    EXPECT_EQ(sys.line(2).sent_bytes(), std::string(1, static_cast<char>(c.sent)));
  }
  EXPECT_TRUE(sys.line(1).sent().empty());
  EXPECT_TRUE(sys.rows_blank(3, 25)) << sys.pc.screen_dump();
  EXPECT_FALSE(sys.pc.finished());
}

TEST(KeyDispatch, IgnoredKeysSendAndShowNothing) {
  SystemOnPc sys;
  for (Key key : {Key::f6, Key::f7, Key::f8, Key::f10, Key::up, Key::left, Key::right, Key::down}) {
    sys.press(key);
  }
  EXPECT_TRUE(sys.line(2).sent().empty()) << sys.line(2).sent_bytes();
  EXPECT_TRUE(sys.rows_blank(3, 25)) << sys.pc.screen_dump();
  EXPECT_EQ(sys.pc.cursor_row(), 3);
  EXPECT_EQ(sys.pc.cursor_col(), 1);
  // The loop is still reading keys.
  sys.type("x");
  EXPECT_EQ(sys.line(2).sent_bytes(), "x");
}

// Bound codes run their command instead of being sent, whether they come from a function key
// or from a character typed with the same code (Alt + keypad digits).
TEST(KeyDispatch, BoundCodesRunTheirCommand) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> keys;
    int row;
    std::string shows;
  };
  const std::vector<Case> cases = {
      {"F1", {code_of(Key::f1)}, 4, "       >> Help Menu <<"},
      {"character 0xBB", {pc::bios_code_for_char(0xBB)}, 4, "       >> Help Menu <<"},
      {"Ctrl-F1", {code_of(Key::f1, Mod::ctrl)}, 4, "Simple Terminal Emulator"},
      {"character 0xDE", {pc::bios_code_for_char(0xDE)}, 4, "Simple Terminal Emulator"},
      {"F2, then a letter",
       {code_of(Key::f2), pc::bios_code_for_char('q')},
       2,
       "Baudrate selected 9600>>"},
      {"F3", {code_of(Key::f3)}, 2, "Port: 1    Baud: 19200>>"},
      {"F4", {code_of(Key::f4)}, 3, "CONTROL PRINT OFF"},
      {"F5",
       {code_of(Key::f5)},
       1,
       "DORVA 1.00     [Port: 2]    [Baud: 19200]   [DEC/HEX]  F1-Help         TOLVER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_fresh_process([&] {
      SystemOnPc sys;
      for (std::uint16_t key : c.keys) sys.key_code(key);
      EXPECT_EQ(sys.row(c.row), c.shows) << sys.pc.screen_dump();
      EXPECT_TRUE(sys.line(1).sent().empty());
      EXPECT_TRUE(sys.line(2).sent().empty()) << sys.line(2).sent_bytes();
      EXPECT_FALSE(sys.pc.finished());
    });
  }
}

// ESC and Ctrl-[ (character 27 as well) are sent, then end the loop.
TEST(KeyDispatch, EscIsSentThenSignsOff) {
  for (std::uint16_t esc : {code_of(Key::esc), std::uint16_t{0x1A1B}}) {
    SCOPED_TRACE(esc);
    in_fresh_process([&] {
      SystemOnPc sys;
      sys.type("ab");
      sys.key_code(esc);
      EXPECT_TRUE(sys.pc.finished());
      EXPECT_EQ(sys.line(2).sent_bytes(), "ab\x1B");
      EXPECT_EQ(sys.row(1), "--... ...-- DORVA.exe terminated.");
    });
  }
}

// Keys typed in a row reach the board in order, each at least 2 ms after the previous one.
TEST(KeyDispatch, KeysTypedTogetherAreSentInOrderTwoMillisecondsApart) {
  SystemOnPc sys;
  sys.type("+-WSNT\r");
  const auto& sent = sys.line(2).sent();
  ASSERT_EQ(sys.line(2).sent_bytes(), "+-WSNT\r");
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_GE(sent[i].at - sent[i - 1].at, 2ms) << "byte " << i;
  }
}

}  // namespace
}  // namespace dorva::test
