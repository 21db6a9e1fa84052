// Keys into the rate entry (F2): whatever the operator types, the entry reads the number by its
// rules, the rate in force afterwards is one of the table's, the line is programmed for it, and
// the keys after the one that ended the entry reach the main loop like any others.
//
// Each input byte picks one key from a small alphabet that holds every class the entry treats
// apart: digits, signs, the skipped blanks and line ends, a letter, Backspace, ESC, a function
// key that is sent (F9) and one that does nothing (Up). The expected outcome comes from the
// entry's rules, worked out here on the key list: leading 0x09-0x0D and blanks skipped, an
// optional sign, digits accumulating modulo 2^32, "-" negating, the first other key ending the
// entry and consumed by it; no digit, no number (9600 stays).
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/main_loop.hpp"
#include "core/settings.hpp"
#include "fuzz/fuzz_support.hpp"
#include "pc/keys.hpp"
#include "tests/virtual_pc/virtual_pc.hpp"

namespace {

struct EntryKey {
  std::uint16_t bios;   // what the keyboard delivers
  char ch;              // its character code (0 for keys without one)
  const char* to_line;  // what the main loop sends for it afterwards ("" nothing; "\x1b" ends)
};

const std::vector<EntryKey>& alphabet() {
  static const std::vector<EntryKey> keys = [] {
    std::vector<EntryKey> k;
    static const char* const digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    for (int d = 0; d < 10; ++d)
      k.push_back({pc::bios_code_for_char(static_cast<std::uint8_t>('0' + d)),
                   static_cast<char>('0' + d), digits[d]});
    k.push_back({pc::bios_code_for_char('+'), '+', "+"});
    k.push_back({pc::bios_code_for_char('-'), '-', "-"});
    k.push_back({pc::bios_code_for_char(' '), ' ', " "});
    k.push_back({*pc::bios_code(pc::Key::enter), '\r', "\r"});
    k.push_back({*pc::bios_code_ctrl('j'), '\n', "\n"});
    k.push_back({*pc::bios_code(pc::Key::tab), '\t', "\t"});
    k.push_back({pc::bios_code_for_char('x'), 'x', "x"});
    k.push_back({*pc::bios_code(pc::Key::backspace), '\b', "\b"});
    k.push_back({*pc::bios_code(pc::Key::esc), '\x1b', "\x1b"});
    k.push_back({*pc::bios_code(pc::Key::f9), 0, "\xc3"});
    k.push_back({*pc::bios_code(pc::Key::up), 0, ""});
    return k;
  }();
  return keys;
}

constexpr std::array<std::uint32_t, 15> rate_table = {
    45, 50, 100, 110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

struct Expected {
  std::size_t ending = 0;               // index of the key that ends the entry
  std::optional<std::uint32_t> number;  // what was read, if anything
};

Expected read_entry(const std::vector<EntryKey>& keys) {
  std::size_t i = 0;
  auto is_blank = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  while (i < keys.size() && keys[i].ch != 0 && is_blank(keys[i].ch)) ++i;
  bool negative = false;
  if (i < keys.size() && (keys[i].ch == '+' || keys[i].ch == '-')) negative = keys[i++].ch == '-';
  std::optional<std::uint32_t> value;
  for (; i < keys.size() && keys[i].ch >= '0' && keys[i].ch <= '9'; ++i)
    value = value.value_or(0) * 10u + static_cast<std::uint32_t>(keys[i].ch - '0');
  if (value && negative) value = 0u - *value;
  return {i, value};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<EntryKey> keys;
  for (std::size_t i = 0; i < size && i < 64; ++i)
    keys.push_back(alphabet()[data[i] % alphabet().size()]);
  Expected expected = read_entry(keys);
  if (expected.ending == keys.size()) {  // nothing ended it yet: a letter does
    keys.push_back(alphabet()[16]);
    expected = read_entry(keys);
  }
  const std::uint32_t typed = expected.number.value_or(9600);
  const bool in_table = std::find(rate_table.begin(), rate_table.end(), typed) != rate_table.end();
  const std::uint32_t rate = in_table ? typed : 19200;
  std::string to_line;
  for (std::size_t i = expected.ending + 1; i < keys.size(); ++i) {
    to_line += keys[i].to_line;
    if (keys[i].ch == '\x1b') break;
  }

  dorva::fuzz::reset_system_state();
  pc::VirtualPc pc;
  pc.start([] { dorva::main(); });
  pc.run_until_idle();
  pc.press(pc::Key::f2);
  for (const EntryKey& k : keys) pc.key_code(k.bios);
  pc.run_until_idle();

  FUZZ_CHECK(dorva::BAUD == rate, "BAUD " + std::to_string(dorva::BAUD) + ", expected " +
                                      std::to_string(rate) + "\n" + pc.screen_dump());
  FUZZ_CHECK(pc.line(2).settings().divisor == 115200 / rate,
             "divisor " + std::to_string(pc.line(2).settings().divisor));
  FUZZ_CHECK(pc.line(2).sent_bytes() == to_line,
             "the line carried \"" + pc.line(2).sent_bytes() + "\"");
  if (pc.finished()) return 0;  // an ESC after the entry ended the program
  FUZZ_CHECK(pc.row_trimmed(1) == dorva::fuzz::expected_status_row(), pc.screen_dump());
  const std::string selected = "Baudrate selected " + std::to_string(rate) + ">>";
  FUZZ_CHECK(pc.row_trimmed(2) == selected, pc.screen_dump());
  return 0;
}
