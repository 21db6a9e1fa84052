// Terminal input, as curses reports it, to BIOS key codes.
#include "host/key_decoder.hpp"

#include <curses.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::TermInput;

TermInput ch(char32_t c) {
  return TermInput::character(c);
}
TermInput key(int code) {
  return TermInput::key(code);
}

struct Case {
  std::string name;
  std::vector<TermInput> input;
  std::vector<std::uint16_t> expected;
};

TEST(KeyDecoder, TerminalInputToBiosCodes) {
  const std::vector<Case> cases = {
      {"Enter arrives as CR (nonl)", {ch(0x0D)}, {0x1C0D}},
      {"keypad Enter", {key(KEY_ENTER)}, {0x1C0D}},
      {"Ctrl-J is a line feed, not Enter", {ch(0x0A)}, {0x240A}},
      {"Backspace as DEL", {ch(0x7F)}, {0x0E08}},
      {"Backspace as BS", {ch(0x08)}, {0x0E08}},
      {"Backspace as kbs", {key(KEY_BACKSPACE)}, {0x0E08}},
      {"Tab", {ch(0x09)}, {0x0F09}},
      {"ESC alone", {ch(0x1B)}, {0x011B}},
      {"Ctrl-A", {ch(0x01)}, {0x1E01}},
      {"Ctrl-C is a key, not a signal", {ch(0x03)}, {0x2E03}},
      {"Ctrl-Z", {ch(0x1A)}, {0x2C1A}},
      {"Ctrl-@ is not Ctrl-Break", {ch(0x00)}, {0x0300}},
      {"letters keep their case", {ch('n'), ch('N')}, {0x316E, 0x314E}},
      {"punctuation with its scan code", {ch('+'), ch('-')}, {0x0D2B, 0x0C2D}},
      {"UTF-8 character that CP437 has", {ch(U'\u00E9')}, {0x0082}},
      {"box drawing typed", {ch(U'\u2554')}, {0x00C9}},
      {"character CP437 lacks is ignored", {ch(U'\u20AC'), ch('a')}, {0x1E61}},
      {"F1", {key(KEY_F(1))}, {0x3B00}},
      {"F10", {key(KEY_F(10))}, {0x4400}},
      {"F11", {key(KEY_F(11))}, {0x8500}},
      {"Shift-F1 (F13)", {key(KEY_F(13))}, {0x5400}},
      {"Ctrl-F1 (F25)", {key(KEY_F(25))}, {0x5E00}},
      {"Ctrl-F10 (F34)", {key(KEY_F(34))}, {0x6700}},
      {"Alt-F1 (F49)", {key(KEY_F(49))}, {0x6800}},
      {"Alt-F10 (F58)", {key(KEY_F(58))}, {0x7100}},
      {"arrows",
       {key(KEY_UP), key(KEY_LEFT), key(KEY_RIGHT), key(KEY_DOWN)},
       {0x4800, 0x4B00, 0x4D00, 0x5000}},
      {"editing keys",
       {key(KEY_HOME), key(KEY_PPAGE), key(KEY_END), key(KEY_NPAGE), key(KEY_IC), key(KEY_DC)},
       {0x4700, 0x4900, 0x4F00, 0x5100, 0x5200, 0x5300}},
      {"Shift-Left reads as Left", {key(KEY_SLEFT)}, {0x4B00}},
      {"Alt-letter as ESC prefix", {ch(0x1B), ch('x')}, {0x2D00}},
      {"Alt-upper-case letter is the same key", {ch(0x1B), ch('X')}, {0x2D00}},
      {"Alt-digit", {ch(0x1B), ch('1')}, {0x7800}},
      {"ESC then a key code is two keys", {ch(0x1B), key(KEY_F(1))}, {0x011B, 0x3B00}},
      {"ESC ESC is two ESCs", {ch(0x1B), ch(0x1B)}, {0x011B, 0x011B}},
      {"unknown CSI sequence skipped whole",
       {ch(0x1B), ch('['), ch('1'), ch(';'), ch('5'), ch('P'), ch('a')},
       {0x1E61}},
      {"unknown SS3 sequence skipped whole", {ch(0x1B), ch('O'), ch('X'), ch('b')}, {0x3062}},
      {"resize is not a key", {key(KEY_RESIZE)}, {}},
      {"a paste keeps its order",
       {ch('4'), ch('8'), ch('0'), ch('0'), ch(0x0D)},
       {0x0534, 0x0938, 0x0B30, 0x0B30, 0x1C0D}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::decode_keys(c.input), c.expected);
  }
}

TEST(KeyDecoder, ExtendedTerminfoKeysComeFromTheTable) {
  // Codes that ncurses assigns at run time to kUP5, kLFT5 and kRIT3 on some terminal.
  const host::ExtendedKeys extended = {
      {600, {pc::Key::left, pc::Mod::ctrl}},
      {601, {pc::Key::end, pc::Mod::ctrl}},
      {602, {pc::Key::up, pc::Mod::ctrl}},
  };
  // Ctrl-Left 0x7300 and Ctrl-End 0x7500 exist for functions 0x00/0x01; Ctrl-Up does not.
  EXPECT_EQ(host::decode_keys(std::vector{key(600), key(601), key(602), key(603)}, extended),
            (std::vector<std::uint16_t>{0x7300, 0x7500}));
}

}  // namespace
