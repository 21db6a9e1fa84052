// BIOS key codes of the PC/XT/AT keyboard as interrupt 0x16 functions 0x00/0x01 report them:
// scan code (set 1, the key's position) in the high byte, character code in the low byte, 0 for
// keys that have no character (function, cursor and editing keys, Alt combinations).
#include <array>
#include <cstddef>
#include <utility>

#include "pc/keys.hpp"

namespace pc {

namespace {

// Scan code of the key that types each printable ASCII character on a US keyboard (0x20-0x7E),
// shifted or not. Index: character - 0x20.
constexpr auto ascii_scan_codes = std::to_array<std::uint8_t>({
    0x39,                                                        // ' '
    0x02,                                                        // '!'
    0x28,                                                        // '"'
    0x04,                                                        // '#'
    0x05,                                                        // '$'
    0x06,                                                        // '%'
    0x08,                                                        // '&'
    0x28,                                                        // '\''
    0x0A,                                                        // '('
    0x0B,                                                        // ')'
    0x09,                                                        // '*'
    0x0D,                                                        // '+'
    0x33,                                                        // ','
    0x0C,                                                        // '-'
    0x34,                                                        // '.'
    0x35,                                                        // '/'
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,  // '0'-'9'
    0x27,                                                        // ':'
    0x27,                                                        // ';'
    0x33,                                                        // '<'
    0x0D,                                                        // '='
    0x34,                                                        // '>'
    0x35,                                                        // '?'
    0x03,                                                        // '@'
    // 'A'-'Z'
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19,
    0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
    0x1A,  // '['
    0x2B,  // '\\'
    0x1B,  // ']'
    0x07,  // '^'
    0x0C,  // '_'
    0x29,  // '`'
    // 'a'-'z'
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19,
    0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
    0x1A,  // '{'
    0x2B,  // '|'
    0x1B,  // '}'
    0x29,  // '~'
});
static_assert(ascii_scan_codes.size() == 0x7F - 0x20);

constexpr std::uint16_t code(std::uint8_t scan, std::uint8_t ch = 0) {
  return static_cast<std::uint16_t>(scan << 8 | ch);
}

constexpr std::uint8_t letter_scan(char letter) {
  return ascii_scan_codes[static_cast<std::size_t>(letter - 0x20)];
}

constexpr bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// F1-F10 per modifier: 0x3B, Shift 0x54, Ctrl 0x5E, Alt 0x68. F11/F12: 0x85, 0x87, 0x89, 0x8B.
constexpr std::array<std::uint8_t, 4> f1_scan = {0x3B, 0x54, 0x5E, 0x68};
constexpr std::array<std::uint8_t, 4> f11_scan = {0x85, 0x87, 0x89, 0x8B};

struct CursorKey {
  Key key;
  std::uint8_t scan;
  std::uint8_t ctrl_scan;  // 0: the original functions have no Ctrl form of this key
};

// Ctrl forms that functions 0x00/0x01 deliver; Ctrl-Up/Down/Ins/Del and every Alt form of these
// keys exist only for the enhanced functions.
constexpr std::array<CursorKey, 10> cursor_keys = {{
    {Key::up, 0x48, 0},
    {Key::down, 0x50, 0},
    {Key::left, 0x4B, 0x73},
    {Key::right, 0x4D, 0x74},
    {Key::home, 0x47, 0x77},
    {Key::end, 0x4F, 0x75},
    {Key::page_up, 0x49, 0x84},
    {Key::page_down, 0x51, 0x76},
    {Key::insert, 0x52, 0},
    {Key::del, 0x53, 0},
}};

}  // namespace

std::optional<std::uint16_t> bios_code(Key key, Mod mod) {
  const auto m = static_cast<std::size_t>(mod);
  switch (key) {
    // The Alt forms of Enter, Backspace and Tab exist only for the enhanced functions.
    case Key::esc:
      if (mod == Mod::none || mod == Mod::shift) return code(0x01, 0x1B);
      return std::nullopt;
    case Key::enter:
      if (mod == Mod::none || mod == Mod::shift) return code(0x1C, 0x0D);
      if (mod == Mod::ctrl) return code(0x1C, 0x0A);
      return code(0x1C);  // Alt
    case Key::backspace:
      if (mod == Mod::none || mod == Mod::shift) return code(0x0E, 0x08);
      if (mod == Mod::ctrl) return code(0x0E, 0x7F);
      return code(0x0E);  // Alt
    case Key::tab:
      if (mod == Mod::none) return code(0x0F, 0x09);
      if (mod == Mod::shift) return code(0x0F, 0x00);
      if (mod == Mod::alt) return code(0xA5);
      return std::nullopt;
    case Key::f1:
    case Key::f2:
    case Key::f3:
    case Key::f4:
    case Key::f5:
    case Key::f6:
    case Key::f7:
    case Key::f8:
    case Key::f9:
    case Key::f10: {
      const auto n = static_cast<int>(key) - static_cast<int>(Key::f1);
      return code(static_cast<std::uint8_t>(f1_scan[m] + n));
    }
    case Key::f11:
      return code(f11_scan[m]);
    case Key::f12:
      return code(static_cast<std::uint8_t>(f11_scan[m] + 1));
    case Key::up:
    case Key::down:
    case Key::left:
    case Key::right:
    case Key::home:
    case Key::end:
    case Key::page_up:
    case Key::page_down:
    case Key::insert:
    case Key::del:
      for (const CursorKey& k : cursor_keys) {
        if (k.key != key) continue;
        if (mod == Mod::none || mod == Mod::shift) return code(k.scan);
        if (mod == Mod::ctrl && k.ctrl_scan != 0) return code(k.ctrl_scan);
        return std::nullopt;
      }
      return std::nullopt;
    case Key::ctrl_break:
      // The BIOS puts 0x0000 in the buffer for Ctrl-Break.
      if (mod == Mod::none || mod == Mod::ctrl) return std::uint16_t{0x0000};
      return std::nullopt;
  }
  return std::nullopt;
}

std::uint16_t bios_code_for_char(std::uint8_t cp437) {
  switch (cp437) {
    case 0x00:
      return code(0x03, 0x00);  // Ctrl-2 (Ctrl-@)
    case 0x08:
      return code(0x0E, 0x08);  // Backspace
    case 0x09:
      return code(0x0F, 0x09);  // Tab
    case 0x0A:
      return code(0x1C, 0x0A);  // Ctrl-Enter
    case 0x0D:
      return code(0x1C, 0x0D);  // Enter
    case 0x1B:
      return code(0x01, 0x1B);  // ESC
    case 0x1C:
      return code(0x2B, 0x1C);  // Ctrl-backslash
    case 0x1D:
      return code(0x1B, 0x1D);  // Ctrl-]
    case 0x1E:
      return code(0x07, 0x1E);  // Ctrl-6
    case 0x1F:
      return code(0x0C, 0x1F);  // Ctrl-minus
    case 0x7F:
      return code(0x0E, 0x7F);  // Ctrl-Backspace
    default:
      break;
  }
  if (cp437 >= 0x01 && cp437 <= 0x1A) {
    return code(letter_scan(static_cast<char>('a' + cp437 - 1)), cp437);
  }
  if (cp437 >= 0x20 && cp437 <= 0x7E) {
    return code(ascii_scan_codes[static_cast<std::size_t>(cp437 - 0x20)], cp437);
  }
  return code(0x00, cp437);  // typed with Alt + keypad digits
}

std::optional<std::uint16_t> bios_code_ctrl(char letter) {
  if (!is_letter(letter)) return std::nullopt;
  const char l = lower(letter);
  return code(letter_scan(l), static_cast<std::uint8_t>(l - 'a' + 1));
}

std::optional<std::uint16_t> bios_code_alt(char typed) {
  if (typed < 0x20 || typed > 0x7E) return std::nullopt;
  // Alt counts, Shift does not: the key's position decides.
  const std::uint8_t scan = letter_scan(typed);
  if (scan == 0x39) return code(0x39, ' ');  // the space bar stays a space
  if (scan >= 0x02 && scan <= 0x0D)
    return code(static_cast<std::uint8_t>(scan + 0x76));  // top row: 0x78-0x83
  return code(scan);  // letters; the other punctuation keys only for the enhanced functions
}

std::optional<std::uint16_t> bios_code_keypad(char typed) {
  // The keypad in rows: 7 8 9 -, 4 5 6 +, 1 2 3, 0 ., and * beside them (the PC/XT's PrtSc key).
  static constexpr std::pair<char, std::uint8_t> keypad[] = {
      {'7', 0x47}, {'8', 0x48}, {'9', 0x49}, {'-', 0x4A}, {'4', 0x4B},
      {'5', 0x4C}, {'6', 0x4D}, {'+', 0x4E}, {'1', 0x4F}, {'2', 0x50},
      {'3', 0x51}, {'0', 0x52}, {'.', 0x53}, {'*', 0x37}, {'/', 0x35},
  };
  for (const auto& [c, scan] : keypad)
    if (c == typed) return code(scan, static_cast<std::uint8_t>(c));
  return std::nullopt;
}

bool enhanced_only(std::uint16_t bios_code) {
  const auto scan = static_cast<std::uint8_t>(bios_code >> 8);
  const auto ch = static_cast<std::uint8_t>(bios_code & 0xFF);
  if (ch != 0) return false;
  if (scan >= 0x85 && scan <= 0x8C) return true;  // F11, F12
  // Alt with Backspace, Enter, Tab and the punctuation keys beside the letters.
  static constexpr std::uint8_t enhanced_alt[] = {0x0E, 0x1A, 0x1B, 0x1C, 0x27, 0x28,
                                                  0x29, 0x2B, 0x33, 0x34, 0x35, 0xA5};
  for (std::uint8_t s : enhanced_alt)
    if (scan == s) return true;
  return false;
}

}  // namespace pc
