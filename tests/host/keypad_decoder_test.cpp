// The terminal's bytes to characters and key codes, as keypad mode reads them, from a small table
// of key strings; what is left over is the unfinished tail the key source keeps for the next read.
#include "host/term/keypad_decoder.hpp"

#include <curses.h>
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

using host::KeypadDecoder;
using host::KeyString;
using host::TermInput;

TermInput ch(char32_t c) {
  return TermInput::character(c);
}
TermInput key(int code) {
  return TermInput::key(code);
}

// Flattens inputs to text so that a mismatch prints readably: ch('a') then key(600) gives "ch 97;
// key 600; ". The prefix keeps a character and a key code of equal value apart.
std::string shown(const std::vector<TermInput>& inputs) {
  std::string s;
  for (const TermInput& in : inputs)
    s += (in.is_key_code ? "key " : "ch ") + std::to_string(in.value) + "; ";
  return s;
}

// A terminal's keys: F1 and Up in both of xterm's forms, a Ctrl-Up that begins like a longer
// string would, Backspace as DEL, and two codes bound to one string.
const std::vector<KeyString> keys = {
    {"\x1bOP", KEY_F(1)}, {"\x1b[11~", KEY_F(1)},    {"\x1bOA", KEY_UP},  {"\x1b[A", KEY_UP},
    {"\x1b[1;5A", 600},   {"\x7f", KEY_BACKSPACE},   {"\x1b[2~", KEY_IC}, {"\x1b[2~", KEY_F(20)},
    {"", KEY_F(2)},       {"\x1b[1;5A~x", KEY_F(3)},
};

struct Case {
  const char* name;
  // A std::string and not a char pointer, so that the NUL row can hold one zero byte; built from
  // the bare literal it would be empty.
  std::string bytes;
  // Handed to decode(): false leaves a tail that could still grow into a key or character, true
  // gives it out as single characters. So ESC alone takes 0 bytes with false and 1 with true.
  bool final;
  std::vector<TermInput> inputs;
  // Counts bytes, not inputs: x, ESC [ A, y and DEL make 1 + 3 + 1 + 1 = 6 bytes but four inputs.
  std::size_t taken;
};

TEST(KeypadDecoder, BytesToKeysAndCharactersWithTheUnfinishedTailLeft) {
  // The table's empty string, bound to KEY_F(2), must match nothing: no row expects that code.
  const KeypadDecoder decoder(keys, false);
  const std::vector<Case> cases = {
      {"plain text", "ab 1", false, {ch('a'), ch('b'), ch(' '), ch('1')}, 4},
      {"a key's string", "\x1bOP", false, {key(KEY_F(1))}, 3},
      {"keys and text mixed",
       "x\x1b[Ay\x7f",
       false,
       {ch('x'), key(KEY_UP), ch('y'), key(KEY_BACKSPACE)},
       6},
      {"the shortest string that matches wins",
       "\x1b[1;5A~x",
       false,
       {key(600), ch('~'), ch('x')},
       8},
      {"one string, two codes: the first bound", "\x1b[2~", false, {key(KEY_IC)}, 4},
      {"cut inside a key: left for the next read", "a\x1b[1;", false, {ch('a')}, 1},
      {"ESC alone may begin a key", "\x1b", false, {}, 0},
      {"after the ESC delay, ESC alone is a character", "\x1b", true, {ch(0x1B)}, 1},
      {"after the delay an unfinished key is its bytes",
       "\x1b[1;",
       true,
       {ch(0x1B), ch('['), ch('1'), ch(';')},
       4},
      {"ESC then a byte that begins no key: two characters",
       "\x1bn",
       false,
       {ch(0x1B), ch('n')},
       2},
      {"an unknown sequence is characters, for the key decoder",
       "\x1b[9~",
       false,
       {ch(0x1B), ch('['), ch('9'), ch('~')},
       4},
      {"ESC ESC and a key: the first ESC is a character",
       "\x1b\x1bOA",
       false,
       {ch(0x1B), key(KEY_UP)},
       4},
      {"NUL (Ctrl-@) is a character", std::string("\0", 1), false, {ch(0)}, 1},
      {"high bytes one each without a multibyte locale",
       "\xc3\xa9",
       false,
       {ch(0xC3), ch(0xA9)},
       2},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so that inputs from one row cannot show up in the next.
    std::vector<TermInput> out;
    const std::size_t taken = decoder.decode(c.bytes, c.final, out);
    EXPECT_EQ(taken, c.taken) << c.name;
    EXPECT_EQ(shown(out), shown(c.inputs)) << c.name;
  }
}

TEST(KeypadDecoder, MultibyteCharactersInTheLocaleAndTheirUnfinishedBytes) {
  // Called with null, setlocale only reports the current locale. The name is copied because the
  // next call may overwrite the storage it points to.
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  const KeypadDecoder decoder(keys, true);
  // 0xE2 opens a three-byte UTF-8 character, so with one byte still to come only the 'a' before it
  // is taken.
  const std::vector<Case> cases = {
      {"a UTF-8 character", "\xc3\xa9!", false, {ch(U'\u00E9'), ch('!')}, 3},
      {"three bytes", "\xe2\x95\x94", false, {ch(U'\u2554')}, 3},
      {"cut inside a character: left for the next read", "a\xe2\x95", false, {ch('a')}, 1},
      {"after the delay, the bytes as they stand", "\xe2\x95", true, {ch(0xE2), ch(0x95)}, 2},
      {"a byte that begins no character is itself",
       "\xff"
       "a",
       false,
       {ch(0xFF), ch('a')},
       2},
      {"keys still keys", "\xc3\xa9\x1bOP", false, {ch(U'\u00E9'), key(KEY_F(1))}, 5},
  };
  for (const Case& c : cases) {
    std::vector<TermInput> out;
    const std::size_t taken = decoder.decode(c.bytes, c.final, out);
    EXPECT_EQ(taken, c.taken) << c.name;
    EXPECT_EQ(shown(out), shown(c.inputs)) << c.name;
  }
  // The locale belongs to the whole process, so later tests would inherit it. The checks above are
  // EXPECTs, which do not return early; an ASSERT in the loop could skip this line.
  std::setlocale(LC_CTYPE, before.c_str());
}

}  // namespace
