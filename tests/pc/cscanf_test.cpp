// cscanf on a virtual PC: the rate entry as a program types it, key by key from the BIOS queue,
// echoed on the console, ended by the first key that is not a digit, which is consumed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/keys.hpp"
#include "pc/runtime/bios.hpp"
#include "pc/runtime/conio.hpp"
#include "tests/virtual_pc/virtual_pc.hpp"

namespace {

using namespace std::chrono_literals;
using pc::Instant;
using pc::Key;
using pc::VirtualPc;

std::vector<std::uint16_t> typed(std::string_view text) {
  std::vector<std::uint16_t> codes;
  for (const char c : text) codes.push_back(pc::bios_code_for_char(static_cast<std::uint8_t>(c)));
  return codes;
}

std::vector<std::uint16_t> operator+(std::vector<std::uint16_t> a, Key k) {
  a.push_back(*pc::bios_code(k));
  return a;
}

// A key typed after the entry: the program reads it with bioskey(0) once cscanf has returned.
constexpr std::uint16_t after_entry = 0x1051;  // 'Q'

struct Entry {
  int fields = -1;
  std::uint32_t input = 0;
  int next_key = -1;
};

// The rate prompt of the terminal: the prompt, then the number, then the next key.
Entry run_entry(VirtualPc& pc, const std::vector<std::uint16_t>& keys) {
  Entry e;
  for (const std::uint16_t k : keys) pc.key_code(k);
  pc.key_code(after_entry);
  pc.start([&e] {
    cprintf("Enter baudrate:");
    e.input = 9600;
    e.fields = cscanf("%lu", &e.input);
    e.next_key = bioskey(0);
  });
  EXPECT_EQ(pc.run_until_idle(), VirtualPc::Stop::returned) << pc.screen_dump();
  return e;
}

TEST(Cscanf, RateEntry) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> keys;
    int fields;
    std::uint32_t input;
    std::string row;  // the prompt's row afterwards
    int cursor_col;
  };
  const Case cases[] = {
      {"115200 Enter", typed("115200\r"), 1, 115200, "Enter baudrate:115200", 1},
      {"a letter ends at once", typed("a"), 0, 9600, "Enter baudrate:a", 17},
      {"4800x ends without Enter", typed("4800x"), 1, 4800, "Enter baudrate:4800x", 21},
      // The leading Enters return to the left edge; the digits overwrite the prompt.
      {"Enter Enter 2400 Enter", typed("\r\r2400\r"), 1, 2400, "2400r baudrate:", 1},
      {"ESC", typed("\x1b"), 0, 9600, "Enter baudrate:\u2190", 17},
      // Backspace ends the entry and is echoed as a move to the left.
      {"12 Backspace", typed("12\b"), 1, 12, "Enter baudrate:12", 17},
      {"+4800", typed("+4800\r"), 1, 4800, "Enter baudrate:+4800", 1},
      {"-4800 negates as unsigned", typed("-4800\r"), 1, 4294962496u, "Enter baudrate:-4800", 1},
      {"a function key ends it unechoed", typed("") + Key::f1, 0, 9600, "Enter baudrate:", 16},
      {"digits then a function key", typed("48") + Key::down, 1, 48, "Enter baudrate:48", 18},
      {"Ctrl-Break has no character", std::vector<std::uint16_t>{0x0000}, 0, 9600,
       "Enter baudrate:", 16},
      {"blanks and tabs are skipped", typed(" \t9600\r"), 1, 9600, "Enter baudrate: \u25CB9600", 1},
      {"a sign alone is no number", typed("-\r"), 0, 9600, "Enter baudrate:-", 1},
      {"digits wrap modulo 2^32", typed("4294967297\r"), 1, 1, "Enter baudrate:4294967297", 1},
      {"a second sign ends it", typed("+-"), 0, 9600, "Enter baudrate:+-", 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualPc pc;
    const Entry e = run_entry(pc, c.keys);
    EXPECT_EQ(e.fields, c.fields);
    EXPECT_EQ(e.input, c.input);
    EXPECT_EQ(pc.row_trimmed(1), c.row) << pc.screen_dump();
    EXPECT_EQ(pc.cursor_col(), c.cursor_col);
    EXPECT_EQ(pc.cursor_row(), 1);
    // The ending key went with the entry: the next key read is the one typed after it.
    EXPECT_EQ(e.next_key, after_entry);
  }
}

TEST(Cscanf, EndingKeyIsNotHeldBackForTheNextEntry) {
  VirtualPc pc;
  pc.type("4800x1200\r");
  std::uint32_t first = 0, second = 0;
  int first_fields = -1, second_fields = -1;
  pc.start([&] {
    first_fields = cscanf("%lu", &first);
    second_fields = cscanf("%lu", &second);
  });
  EXPECT_EQ(pc.run_until_idle(), VirtualPc::Stop::returned);
  EXPECT_EQ(first_fields, 1);
  EXPECT_EQ(first, 4800u);
  EXPECT_EQ(second_fields, 1) << "a held-back x would have ended the second entry at once";
  EXPECT_EQ(second, 1200u);
}

TEST(Cscanf, EchoUsesTheOutputRulesInTheActiveWindow) {
  VirtualPc pc;
  pc.type("123456789\r");
  std::uint32_t value = 0;
  pc.start([&] {
    window(71, 2, 75, 3);  // five columns: the echo wraps inside the window
    textcolor(14);
    textbackground(1);
    cscanf("%lu", &value);
  });
  EXPECT_EQ(pc.run_until_idle(), VirtualPc::Stop::returned);
  EXPECT_EQ(value, 123456789u);
  EXPECT_EQ(pc.char_at(71, 2), '1');
  EXPECT_EQ(pc.char_at(75, 2), '5');
  EXPECT_EQ(pc.char_at(71, 3), '6');
  EXPECT_EQ(pc.char_at(76, 2), ' ') << "nothing outside the window";
  EXPECT_EQ(pc.attr_at(71, 2), 0x1E);
  EXPECT_EQ(pc.cursor_col(), 71);
  EXPECT_EQ(pc.cursor_row(), 3);
}

TEST(Cscanf, WaitsForKeysAsTheyAreTypedWhileTimeGoesOn) {
  VirtualPc pc;
  pc.type_at(Instant{} + 2s, "19");
  pc.type_at(Instant{} + 5s, "200\r");
  std::uint32_t value = 0;
  pc::Instant returned_at{};
  pc.start([&] {
    cscanf("%lu", &value);
    returned_at = pc.now();
  });
  EXPECT_EQ(pc.run_until_idle(), VirtualPc::Stop::returned);
  EXPECT_EQ(value, 19200u);
  EXPECT_EQ(returned_at, pc::Instant{} + 5s) << "the entry ended with the last key";
}

TEST(Cscanf, WithNoKeyComingTheProgramWaitsAndControlReturnsToTheTest) {
  VirtualPc pc;
  std::uint32_t value = 9600;
  bool returned = false;
  pc.start([&] {
    cscanf("%lu", &value);
    returned = true;
  });
  EXPECT_EQ(pc.run_until_idle(), VirtualPc::Stop::starved);
  EXPECT_FALSE(returned);
  pc.type("300\r");
  EXPECT_EQ(pc.run_until_idle(), VirtualPc::Stop::returned);
  EXPECT_EQ(value, 300u);
}

}  // namespace
