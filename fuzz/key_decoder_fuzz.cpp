// Terminal input into the key decoder: bytes as curses hands them over (characters, decoded from
// UTF-8, and key codes), in one burst. Whatever comes, every code the decoder gives is one the
// PC keyboard can produce, there are never more codes than inputs, and the decoder gives the
// same codes again for the same burst. A burst of plain printable ASCII gives one key per
// character, with that character as its code.
//
// Input: 0xFE and two bytes give a raw key code (any value curses might report); 0xFF and one
// byte a key code from the ones curses names; anything else is UTF-8 (a byte that does not
// start a valid character is taken as that code point).
#include <curses.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "host/term/key_decoder.hpp"
#include "pc/keys.hpp"

namespace {

const std::set<std::uint16_t>& pc_codes() {
  static const std::set<std::uint16_t> codes = [] {
    std::set<std::uint16_t> c;
    for (int key = 0; key <= static_cast<int>(pc::Key::ctrl_break); ++key)
      for (int mod = 0; mod <= static_cast<int>(pc::Mod::alt); ++mod)
        if (auto code = pc::bios_code(static_cast<pc::Key>(key), static_cast<pc::Mod>(mod)))
          c.insert(*code);
    for (int ch = 0; ch < 256; ++ch)
      c.insert(pc::bios_code_for_char(static_cast<std::uint8_t>(ch)));
    for (char l = 'a'; l <= 'z'; ++l)
      if (auto code = pc::bios_code_ctrl(l)) c.insert(*code);
    for (char typed = 0x20; typed < 0x7F; ++typed)
      if (auto code = pc::bios_code_alt(typed)) c.insert(*code);
    c.insert(0x0300);  // Ctrl-@
    return c;
  }();
  return codes;
}

const int named_codes[] = {
    KEY_UP,    KEY_DOWN,   KEY_LEFT,  KEY_RIGHT,     KEY_HOME,  KEY_END,    KEY_PPAGE, KEY_NPAGE,
    KEY_IC,    KEY_DC,     KEY_ENTER, KEY_BACKSPACE, KEY_BTAB,  KEY_RESIZE, KEY_F(1),  KEY_F(12),
    KEY_F(13), KEY_F(25),  KEY_F(37), KEY_F(49),     KEY_F(60), KEY_F(61),  KEY_SR,    KEY_SF,
    KEY_SLEFT, KEY_SRIGHT, KEY_SHOME, KEY_SEND,      KEY_A1,    KEY_C3,     KEY_MOUSE, 0,
};

std::vector<host::TermInput> parse(const std::uint8_t* data, std::size_t size) {
  std::vector<host::TermInput> burst;
  for (std::size_t i = 0; i < size;) {
    const std::uint8_t b = data[i];
    if (b == 0xFE && i + 2 < size) {
      burst.push_back(host::TermInput::key((data[i + 1] << 8) | data[i + 2]));
      i += 3;
    } else if (b == 0xFF && i + 1 < size) {
      burst.push_back(host::TermInput::key(named_codes[data[i + 1] % std::size(named_codes)]));
      i += 2;
    } else {
      std::size_t n = b < 0xC2 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 1;
      std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
      bool valid = i + n <= size;
      for (std::size_t k = 1; valid && k < n; ++k) {
        valid = (data[i + k] & 0xC0) == 0x80;
        cp = (cp << 6) | (data[i + k] & 0x3Fu);
      }
      if (!valid) n = 1, cp = b;
      burst.push_back(host::TermInput::character(static_cast<char32_t>(cp)));
      i += n;
    }
  }
  return burst;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<host::TermInput> burst = parse(data, size);
  const std::vector<std::uint16_t> codes = host::decode_keys(burst);
  FUZZ_CHECK(codes.size() <= burst.size(),
             std::to_string(codes.size()) + " codes from " + std::to_string(burst.size()));
  for (std::uint16_t c : codes) FUZZ_CHECK(pc_codes().count(c) == 1, "code " + std::to_string(c));
  FUZZ_CHECK(host::decode_keys(burst) == codes, "a second decoding differs");

  bool printable = true;
  for (const host::TermInput& in : burst)
    printable = printable && !in.is_key_code && in.value >= 0x20 && in.value < 0x7F;
  if (printable) {
    FUZZ_CHECK(codes.size() == burst.size(), "printable ASCII lost keys");
    for (std::size_t i = 0; i < codes.size(); ++i)
      FUZZ_CHECK((codes[i] & 0xFF) == burst[i].value, "character " + std::to_string(i));
  }
  return 0;
}
