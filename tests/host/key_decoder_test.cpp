// Terminal input, as curses reports it, to BIOS key codes.
#include "host/term/key_decoder.hpp"

#include <curses.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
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

// ESC with another key in the same burst (the terminal's meta-sends-escape) is Alt with that key,
// never ESC: the BIOS's Alt code where the PC keyboard has one (Alt+Enter, Alt+Backspace,
// Alt+Tab and Alt+punctuation only on the enhanced keyboard), otherwise nothing.
TEST(KeyDecoder, EscWithAnotherKeyIsAltNeverEsc) {
  const std::vector<Case> cases = {
      {"Alt+Enter", {ch(0x1B), ch(0x0D)}, {0x1C00}},
      {"Alt+Backspace as DEL", {ch(0x1B), ch(0x7F)}, {0x0E00}},
      {"Alt+Backspace as BS", {ch(0x1B), ch(0x08)}, {0x0E00}},
      {"Alt+Backspace as kbs", {ch(0x1B), key(KEY_BACKSPACE)}, {0x0E00}},
      {"Alt+Tab", {ch(0x1B), ch(0x09)}, {0xA500}},
      {"Alt+Space is a space", {ch(0x1B), ch(' ')}, {0x3920}},
      {"Alt+.", {ch(0x1B), ch('.')}, {0x3400}},
      {"Alt+/", {ch(0x1B), ch('/')}, {0x3500}},
      {"Alt+, and Alt+;", {ch(0x1B), ch(','), ch(0x1B), ch(';')}, {0x3300, 0x2700}},
      {"Alt+- and Alt+= on the top row", {ch(0x1B), ch('-'), ch(0x1B), ch('=')}, {0x8200, 0x8300}},
      {"Alt+! is Alt+1 (Shift does not count)", {ch(0x1B), ch('!')}, {0x7800}},
      {"Alt+F1 (ESC before F1, as rxvt sends it)", {ch(0x1B), key(KEY_F(1))}, {0x6800}},
      {"Alt+Up has no code for bioskey(0)", {ch(0x1B), key(KEY_UP), ch('a')}, {0x1E61}},
      {"Alt+Ctrl-A has no code", {ch(0x1B), ch(0x01), ch('a')}, {0x1E61}},
      {"Alt+Ctrl-Enter has no code", {ch(0x1B), ch(0x0A), ch('a')}, {0x1E61}},
      {"Alt with a character CP437 has", {ch(0x1B), ch(U'\u00E9'), ch('a')}, {0x1E61}},
      {"Alt before an unknown sequence",
       {ch(0x1B), ch(0x1B), ch('['), ch('1'), ch('1'), ch('^'), ch('a')},
       {0x1E61}},
      {"Alt+[ where nothing follows", {ch(0x1B), ch('[')}, {}},
      {"ESC alone after keys", {ch('a'), ch(0x1B)}, {0x1E61, 0x011B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::decode_keys(c.input), c.expected);
  }
}

std::vector<TermInput> text(const std::string& bytes) {
  std::vector<TermInput> inputs;
  for (char b : bytes) inputs.push_back(TermInput::character(static_cast<unsigned char>(b)));
  return inputs;
}

// Sequences that terminfo leaves unnamed (rxvt's Ctrl forms, ESC [ n ^), and where a burst ends
// inside a key: `at_rest` when the terminal has nothing more for now (curses has waited its ESC
// delay), `cut` when the read stopped with more input waiting, so that a lone ESC may still be
// the Alt of the next byte.
TEST(KeyDecoder, RxvtCtrlFormsAndUnfinishedTails) {
  struct Tail {
    const char* bytes;
    std::vector<std::uint16_t> codes;
    std::size_t at_rest;  // unfinished_sequence_start(.., false)
    std::size_t cut;      // unfinished_sequence_start(.., true)
  };
  const Tail cases[] = {
      {"\x1b[11^", {0x5E00}, 5, 5},    // Ctrl-F1
      {"\x1b[21^", {0x6700}, 5, 5},    // Ctrl-F10
      {"\x1b[5^", {0x8400}, 4, 4},     // Ctrl-PgUp
      {"\x1b[7^", {0x7700}, 4, 4},     // Ctrl-Home
      {"\x1b[99^", {}, 5, 5},          // no such key
      {"\x1b[1;5^", {}, 6, 6},         // not rxvt's form
      {"\x1b[1;5Pa", {0x1E61}, 7, 7},  // unknown CSI skipped whole
      {"a\x1b[1;", {0x1E61}, 1, 1},    // the rest still to come
      {"\x1b[", {}, 0, 0},             //
      {"\x1b[11", {}, 0, 0},           //
      {"\x1b[11~\x1b[2", {}, 5, 5},    //
      {"\x1b\x1b[1", {}, 0, 0},        // with an Alt before it
      {"\x1b", {0x011B}, 1, 0},        // a lone ESC, or the Alt of what follows
      {"a\x1b\x1b", {0x1E61, 0x011B, 0x011B}, 3, 1},
      {"\x1bO", {0x1800}, 2, 0},  // Alt-O, or the start of an SS3 key
      {"\x1b.", {0x3400}, 2, 2},  // Alt+.
  };
  for (const Tail& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto inputs = text(c.bytes);
    EXPECT_EQ(host::decode_keys(inputs), c.codes);
    EXPECT_EQ(host::unfinished_sequence_start(inputs, false), c.at_rest);
    EXPECT_EQ(host::unfinished_sequence_start(inputs, true), c.cut);
  }
}

// Every VT key number in rxvt's Ctrl form, ESC [ n ^, the numbers no key has (the gaps at 16 and
// 22 among them) included: each is its own key or nothing, and never takes the key that follows.
TEST(KeyDecoder, RxvtCtrlFormOfEveryVtKeyNumber) {
  // n, the BIOS code of the key with Ctrl (0: none; Ctrl-Ins and Ctrl-Del are enhanced-only).
  const std::pair<int, std::uint16_t> cases[] = {
      {0, 0},       {1, 0},       {2, 0},       {3, 0},       {4, 0},  {5, 0x8400},
      {6, 0x7600},  {7, 0x7700},  {8, 0x7500},  {9, 0},       {10, 0}, {11, 0x5E00},
      {12, 0x5F00}, {13, 0x6000}, {14, 0x6100}, {15, 0x6200}, {16, 0}, {17, 0x6300},
      {18, 0x6400}, {19, 0x6500}, {20, 0x6600}, {21, 0x6700}, {22, 0}, {23, 0x8900},
      {24, 0x8A00}, {25, 0},      {26, 0},      {28, 0},      {29, 0}, {99, 0},
  };
  for (const auto& [n, code] : cases) {
    SCOPED_TRACE(n);
    std::vector<std::uint16_t> expected;
    if (code != 0) expected.push_back(code);
    expected.push_back(0x1E61);
    EXPECT_EQ(host::decode_keys(text("\x1b[" + std::to_string(n) + "^a")), expected);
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
