// BIOS key codes, the CP437 table and the 15-key BIOS queue, checked at rows where a slip is
// likely: ranges' ends, shifted punctuation, the gaps between F10 and F11.
#include "pc/keys.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "pc/keyboard.hpp"
#include "pc/scheduler.hpp"

namespace {

using pc::Key;
using pc::Mod;

// A code pairs the key's scan code in the high byte with its character in the low byte. Shift-Tab
// keeps Tab's 0x0F but loses the character, so 0x0F09 becomes 0x0F00.
TEST(Keys, NamedKeys) {
  struct Case {
    Key key;
    Mod mod;
    // Empty means the combination has no code at all, unlike Ctrl-Break, whose code exists and is
    // zero.
    std::optional<std::uint16_t> code;
  };
  // F1 to F10 fill a run of ten scan codes for each modifier: 0x3B-0x44 plain, 0x54-0x5D with
  // Shift, 0x5E-0x67 with Ctrl, 0x68-0x71 with Alt. F11 and F12 don't continue those runs: they go
  // in pairs from 0x85, just above Ctrl-PgUp at 0x84.
  const Case cases[] = {
      {Key::enter, Mod::none, 0x1C0D},      {Key::backspace, Mod::none, 0x0E08},
      {Key::tab, Mod::none, 0x0F09},        {Key::tab, Mod::shift, 0x0F00},
      {Key::esc, Mod::none, 0x011B},        {Key::f1, Mod::none, 0x3B00},
      {Key::f2, Mod::none, 0x3C00},         {Key::f10, Mod::none, 0x4400},
      {Key::f11, Mod::none, 0x8500},        {Key::f12, Mod::none, 0x8600},
      {Key::f1, Mod::shift, 0x5400},        {Key::f10, Mod::shift, 0x5D00},
      {Key::f1, Mod::ctrl, 0x5E00},         {Key::f10, Mod::ctrl, 0x6700},
      {Key::f1, Mod::alt, 0x6800},          {Key::f10, Mod::alt, 0x7100},
      {Key::f11, Mod::shift, 0x8700},       {Key::f12, Mod::shift, 0x8800},
      {Key::f11, Mod::ctrl, 0x8900},        {Key::f12, Mod::ctrl, 0x8A00},
      {Key::f11, Mod::alt, 0x8B00},         {Key::f12, Mod::alt, 0x8C00},
      {Key::up, Mod::none, 0x4800},         {Key::down, Mod::none, 0x5000},
      {Key::left, Mod::none, 0x4B00},       {Key::right, Mod::none, 0x4D00},
      {Key::home, Mod::none, 0x4700},       {Key::end, Mod::none, 0x4F00},
      {Key::page_up, Mod::none, 0x4900},    {Key::page_down, Mod::none, 0x5100},
      {Key::insert, Mod::none, 0x5200},     {Key::del, Mod::none, 0x5300},
      {Key::left, Mod::ctrl, 0x7300},       {Key::page_up, Mod::ctrl, 0x8400},
      {Key::ctrl_break, Mod::none, 0x0000}, {Key::up, Mod::alt, std::nullopt},
      {Key::esc, Mod::alt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "key " << static_cast<int>(c.key) << " mod " << static_cast<int>(c.mod));
    // The optionals are compared whole, so a zero code for Ctrl-Break can't pass for an empty one,
    // nor the reverse.
    EXPECT_EQ(pc::bios_code(c.key, c.mod), c.code);
  }
}

TEST(Keys, TypedCharactersCarryTheirKeysScanCode) {
  struct Case {
    std::uint8_t ch;
    std::uint16_t code;
  };
  // Shifted and plain characters share a scan code: '1' is 0x0231 and '!' is 0x0221. Control
  // characters 0x08, 0x09, 0x0D and 0x1B take their own named keys, while 0x01 takes the A key.
  // Characters without a key, such as 0x82, get scan code zero.
  const Case cases[] = {
      {'a', 0x1E61},  {'A', 0x1E41},  {'z', 0x2C7A},  {'m', 0x326D},  {'q', 0x1071},
      {'p', 0x1970},  {'1', 0x0231},  {'9', 0x0A39},  {'0', 0x0B30},  {'+', 0x0D2B},
      {'=', 0x0D3D},  {'-', 0x0C2D},  {'_', 0x0C5F},  {'!', 0x0221},  {'@', 0x0340},
      {'^', 0x075E},  {'(', 0x0A28},  {')', 0x0B29},  {';', 0x273B},  {':', 0x273A},
      {'"', 0x2822},  {'`', 0x2960},  {'~', 0x297E},  {'\\', 0x2B5C}, {'|', 0x2B7C},
      {',', 0x332C},  {'<', 0x333C},  {'/', 0x352F},  {'?', 0x353F},  {'[', 0x1A5B},
      {'}', 0x1B7D},  {' ', 0x3920},  {'\r', 0x1C0D}, {0x08, 0x0E08}, {'\t', 0x0F09},
      {0x1B, 0x011B}, {0x01, 0x1E01}, {0x1A, 0x2C1A}, {0x82, 0x0082}, {0xFF, 0x00FF},
  };
  for (const Case& c : cases) {
    // The braces turn the byte into a number; streamed as it is, it would print as a character.
    SCOPED_TRACE(testing::Message() << "char 0x" << std::hex << int{c.ch});
    EXPECT_EQ(pc::bios_code_for_char(c.ch), c.code);
  }
}

TEST(Keys, CtrlAndAltCombinations) {
  // Ctrl keeps the letter's scan code and puts its place in the alphabet in the low byte, whatever
  // the case: 'C' gives 0x2E and 3. Digits have no such code.
  EXPECT_EQ(pc::bios_code_ctrl('a'), 0x1E01);
  EXPECT_EQ(pc::bios_code_ctrl('C'), 0x2E03);
  EXPECT_EQ(pc::bios_code_ctrl('z'), 0x2C1A);
  EXPECT_EQ(pc::bios_code_ctrl('1'), std::nullopt);
  struct Case {
    char typed;
    std::optional<std::uint16_t> code;
    bool enhanced_only;
  };
  // Alt clears the low byte, except for the space, and shifted characters count as their key: '!'
  // gives the same 0x7800 as '1'. The digit row has scan codes of its own, from 0x78 for '1' to
  // 0x81 for '0'.
  const Case alt_cases[] = {
      {'a', 0x1E00, false},        {'X', 0x2D00, false}, {'1', 0x7800, false},
      {'9', 0x8000, false},        {'0', 0x8100, false}, {'-', 0x8200, false},
      {'=', 0x8300, false},        {'!', 0x7800, false}, {'_', 0x8200, false},
      {' ', 0x3920, false},        {'[', 0x1A00, true},  {']', 0x1B00, true},
      {';', 0x2700, true},         {'\'', 0x2800, true}, {'`', 0x2900, true},
      {'\\', 0x2B00, true},        {',', 0x3300, true},  {'.', 0x3400, true},
      {'/', 0x3500, true},         {'?', 0x3500, true},  {'\r', std::nullopt, false},
      {0x7F, std::nullopt, false},
  };
  for (const Case& c : alt_cases) {
    SCOPED_TRACE(testing::Message() << "Alt with char 0x" << std::hex << int{c.typed});
    EXPECT_EQ(pc::bios_code_alt(c.typed), c.code);
    // Only an existing code can be classified, so the flag in the rows without a code is never
    // looked at.
    if (c.code) {
      EXPECT_EQ(pc::enhanced_only(*c.code), c.enhanced_only);
    }
  }
}

TEST(Keys, KeypadKeysKeepTheirOwnScanCodes) {
  // The board's + and - typed on the keypad: the same character as the main keys, another key.
  EXPECT_EQ(pc::bios_code_keypad('+'), 0x4E2B);
  EXPECT_EQ(pc::bios_code_keypad('-'), 0x4A2D);
  EXPECT_EQ(pc::bios_code_keypad('*'), 0x372A);
  // The slash is the exception: its code equals the main key's, so a program can't tell the two
  // apart.
  EXPECT_EQ(pc::bios_code_keypad('/'), 0x352F);
  // Digits and the point share scan codes with the cursor keys: '7' is 0x4737 where Home is
  // 0x4700, and only the low byte differs.
  EXPECT_EQ(pc::bios_code_keypad('7'), 0x4737);
  EXPECT_EQ(pc::bios_code_keypad('0'), 0x5230);
  EXPECT_EQ(pc::bios_code_keypad('.'), 0x532E);
  EXPECT_EQ(pc::bios_code_keypad(','), std::nullopt);  // the VT's keypad has one; the PC's not
}

TEST(Keys, EnhancedOnlyCodes) {
  // F10, F11 and F12 need a code under each of these modifiers, because the optionals are
  // dereferenced unchecked.
  for (const Mod mod : {Mod::none, Mod::shift, Mod::ctrl, Mod::alt}) {
    EXPECT_TRUE(pc::enhanced_only(*pc::bios_code(Key::f11, mod)));
    EXPECT_TRUE(pc::enhanced_only(*pc::bios_code(Key::f12, mod)));
    EXPECT_FALSE(pc::enhanced_only(*pc::bios_code(Key::f10, mod)));
  }
  // Alt with Enter, Backspace and Tab: the enhanced keyboard's codes.
  const std::pair<Key, std::uint16_t> alt_keys[] = {
      {Key::enter, 0x1C00}, {Key::backspace, 0x0E00}, {Key::tab, 0xA500}};
  for (const auto& [key, code] : alt_keys) {
    EXPECT_EQ(pc::bios_code(key, Mod::alt), code);
    EXPECT_TRUE(pc::enhanced_only(code));
  }
  EXPECT_FALSE(pc::enhanced_only(0x8400));  // Ctrl-PgUp, just below F11
  EXPECT_FALSE(pc::enhanced_only(0x0000));  // Ctrl-Break
  // The high byte alone doesn't decide: 0x85 means F11 only with a zero low byte.
  EXPECT_FALSE(pc::enhanced_only(0x85E0));  // not a function key code
  EXPECT_FALSE(pc::enhanced_only(0x1C0D));  // Enter
  // A zero low byte doesn't decide either: Alt-Backspace, 0x0E00, is enhanced-only and this is
  // not.
  EXPECT_FALSE(pc::enhanced_only(0x0F00));  // Shift-Tab
}

TEST(Cp437, GlyphsWhereASlipIsLikely) {
  struct Case {
    std::uint8_t code;
    char32_t glyph;
  };
  // Codes below 0x20 yield the picture shown on screen, not the control character: 0x0D is a note.
  // Lookalikes are pinned to one code point, such as the micro sign for 0xE6 rather than the Greek
  // mu.
  const Case cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x0A, U'\u25D9'}, {0x0D, U'\u266A'},
      {0x14, U'\u00B6'}, {0x15, U'\u00A7'}, {0x1F, U'\u25BC'}, {0x20, U' '},      {0x41, U'A'},
      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9E, U'\u20A7'}, {0x9F, U'\u0192'},
      {0xA9, U'\u2310'}, {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'},
      {0xCD, U'\u2550'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xE6, U'\u00B5'}, {0xF9, U'\u2219'},
      {0xFA, U'\u00B7'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << int{c.code});
    EXPECT_EQ(pc::cp437_to_unicode(c.code), c.glyph);
  }
}

TEST(Cp437, EveryGlyphIsDistinctAndMapsBack) {
  // 0x00 and 0x20 both show as a blank; the blank maps back to 0x20, 0x00 to itself.
  for (int code = 1; code < 256; ++code) {
    // The counter is an int because a byte would wrap to 0 before reaching 256 and the loop would
    // not end.
    const auto b = static_cast<std::uint8_t>(code);
    const char32_t glyph = pc::cp437_to_unicode(b);
    // The way back proves distinctness: if two codes shared a glyph, it could return only one of
    // them and the other would fail. Codes 0x01-0x1F and 0x7F are reached from two code points, so
    // 0x0D comes from both U+000D and U+266A.
    if (code >= 0x20 && code != 0x7F) {
      EXPECT_EQ(pc::unicode_to_cp437(glyph), b) << "code " << code;
    } else {
      // Typed control characters stand for themselves; their glyphs still map back.
      EXPECT_EQ(pc::unicode_to_cp437(static_cast<char32_t>(code)), b);
      EXPECT_EQ(pc::unicode_to_cp437(glyph), b) << "code " << code;
    }
  }
  EXPECT_EQ(pc::unicode_to_cp437(U'\0'), 0x00);
  EXPECT_EQ(pc::unicode_to_cp437(U'\u03B2'), 0xE1);          // beta typed for the sharp s
  EXPECT_EQ(pc::unicode_to_cp437(U'\u20AC'), std::nullopt);  // no euro sign in CP437
  // This code point fits in a byte, yet it must not pass through as 0xE3, which is another glyph.
  EXPECT_EQ(pc::unicode_to_cp437(U'\u00E3'), std::nullopt);
}

TEST(BiosKeyboard, HoldsFifteenKeysInOrder) {
  pc::BiosKeyboard kb;
  for (std::uint16_t i = 1; i <= 15; ++i) EXPECT_TRUE(kb.push(i));
  EXPECT_TRUE(kb.full());
  EXPECT_FALSE(kb.push(16)) << "the 16th key is dropped";
  EXPECT_EQ(kb.peek(), 1);
  EXPECT_EQ(kb.size(), 15u) << "peek leaves the key";
  EXPECT_EQ(kb.pop(), 1);
  EXPECT_TRUE(kb.push(16));  // room again, and the ring wraps
  // Keys 2 to 15 are from the first filling and 16 from the push after the pop, so order holds
  // across the wrap.
  for (std::uint16_t i = 2; i <= 16; ++i) EXPECT_EQ(kb.pop(), i);
  EXPECT_TRUE(kb.empty());
  EXPECT_EQ(kb.peek(), std::nullopt);
  EXPECT_EQ(kb.pop(), std::nullopt);
}

// Whoever holds keys back for want of room is told when a key leaves a full queue, and only then.
TEST(BiosKeyboard, AKeyLeavingAFullQueueArmsTheRoomEvent) {
  pc::Scheduler scheduler;
  int told = 0;
  // The callback has no captures, so the counter reaches it through the context pointer.
  pc::Event room(scheduler, &told, [](void* count, pc::Instant) { ++*static_cast<int*>(count); });
  pc::BiosKeyboard kb;
  kb.on_room(&room);
  // Fourteen keys, one short of full; after the pop, 13 remain and two more pushes fill the queue.
  for (std::uint16_t i = 1; i < 15; ++i) kb.push(i);
  kb.pop();
  EXPECT_FALSE(room.armed()) << "the queue was not full";
  kb.push(20);
  kb.push(21);
  ASSERT_TRUE(kb.full());
  kb.pop();
  EXPECT_TRUE(room.armed());
  // The pop only arms the event; the callback runs here, from the scheduler.
  scheduler.run_due(pc::Instant{});
  EXPECT_EQ(told, 1);

  // An enhanced-only key skipped at the head of a full queue makes room too.
  pc::BiosKeyboard enhanced;
  enhanced.on_room(&room);
  enhanced.push(0x8500);  // F11
  for (std::uint16_t i = 2; i <= 15; ++i) enhanced.push(i);
  ASSERT_TRUE(enhanced.full());
  // F11 and the keys 2 to 15 make fifteen. Even a peek removes the F11 ahead of the first visible
  // key, leaving fourteen.
  EXPECT_EQ(enhanced.peek(), 2);
  EXPECT_TRUE(room.armed());
  enhanced.on_room(nullptr);
  kb.on_room(nullptr);
}

TEST(BiosKeyboard, SkipsEnhancedOnlyKeysButKeepsCtrlBreak) {
  pc::BiosKeyboard kb;
  kb.push(0x8500);  // F11
  kb.push(0x8C00);  // Alt-F12
  kb.push(0x0000);  // Ctrl-Break
  kb.push(0x8600);  // F12
  kb.push(0x1C00);  // Alt-Enter
  kb.push(0x3B00);  // F1
  kb.push(0x8600);
  // Skipping happens on reading: F11 and Alt-F12 were accepted by push and go only now, when peek
  // looks for a key to show.
  EXPECT_EQ(kb.peek(), 0x0000);
  EXPECT_EQ(kb.size(), 5u) << "the skipped keys ahead are gone from the queue";
  EXPECT_EQ(kb.pop(), 0x0000);
  // This pop first discards F12 and Alt-Enter, which were still counted in the five.
  EXPECT_EQ(kb.pop(), 0x3B00);
  // The last F12 is discarded in the search, so the pop finds nothing and leaves the queue empty.
  EXPECT_EQ(kb.pop(), std::nullopt);
  EXPECT_TRUE(kb.empty());
}

}  // namespace
