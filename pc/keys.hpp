// The PC keyboard as the BIOS reports it (interrupt 0x16, functions 0x00/0x01): 16-bit codes with
// the scan code in the high byte and the character code in the low byte, and CP437, the PC's
// character set, mapped to Unicode and back.
#pragma once

#include <cstdint>
#include <optional>

namespace pc {

enum class Key : std::uint8_t {
  esc,
  enter,
  backspace,
  tab,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
  up,
  down,
  left,
  right,
  home,
  end,
  page_up,
  page_down,
  insert,
  del,
  ctrl_break,
};

enum class Mod : std::uint8_t { none, shift, ctrl, alt };

// The BIOS code of a named key; nothing for combinations the PC keyboard does not produce.
// F11 and F12 (0x85, 0x86 and their shifted forms) and Alt with Enter, Backspace or Tab
// exist only for the enhanced functions 0x10/0x11: the BiosKeyboard's functions 0x00/0x01 skip
// them, as the BIOS does.
std::optional<std::uint16_t> bios_code(Key key, Mod mod = Mod::none);

// A character typed on a US keyboard, given as its CP437 code, with the scan code of the key
// that types it (0x41 'A' -> 0x1E41, '+' -> 0x0D2B). Codes with no key of their own (typed as
// Alt + keypad digits) get scan code 0.
std::uint16_t bios_code_for_char(std::uint8_t cp437);

// Ctrl + letter: character 0x01..0x1A with the letter's scan code (Ctrl-A 0x1E01).
std::optional<std::uint16_t> bios_code_ctrl(char letter);
// Alt + the key that types a printable ASCII character (Shift does not count: '!' is Alt+1):
// character 0 and the key's scan code for letters, 0x78..0x83 for the top row (1 to 0, -, =),
// the space bar's 0x3920, and for the other punctuation keys ([ ] ; ' ` \ , . /) the scan code
// that only the enhanced functions deliver. Nothing for other characters.
std::optional<std::uint16_t> bios_code_alt(char typed);

// A key of the numeric keypad with Num Lock on, by what it types (0-9 . + - * /): its own scan
// code ('+' 0x4E2B, '7' 0x4737; the enhanced keyboard's '/' as functions 0x00/0x01 report it,
// 0x352F). Nothing for other characters.
std::optional<std::uint16_t> bios_code_keypad(char typed);

// True for codes that functions 0x00/0x01 never deliver (F11 and F12 in every form, the Alt
// forms that only the enhanced keyboard has).
bool enhanced_only(std::uint16_t bios_code);

// CP437: the glyph of each of the 256 codes as one Unicode code point (0x00 shown as a blank,
// 0x01 as U+263A, 0x7F as U+2302, 0xC9 as U+2554...), and back.
char32_t cp437_to_unicode(std::uint8_t code);
std::optional<std::uint8_t> unicode_to_cp437(char32_t code_point);

}  // namespace pc
