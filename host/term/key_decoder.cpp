#include "host/term/key_decoder.hpp"

#include <curses.h>

#include <optional>
#include <utility>

namespace host {

namespace {

using pc::Key;
using pc::Mod;

constexpr std::uint32_t esc = 0x1B;

std::optional<std::uint16_t> named(Key key, Mod mod) {
  if (auto code = pc::bios_code(key, mod)) return code;
  // Shift with a cursor or editing key reads as the plain key on a PC (no Num Lock).
  if (mod == Mod::shift) return pc::bios_code(key, Mod::none);
  return std::nullopt;
}

std::optional<NamedKey> function_key(int n) {
  // ncurses numbers modified function keys in blocks of 12: Shift, Ctrl, Ctrl+Shift, Alt.
  static constexpr Mod blocks[] = {Mod::none, Mod::shift, Mod::ctrl, Mod::ctrl, Mod::alt};
  if (n < 1 || n > 60) return std::nullopt;
  const int block = (n - 1) / 12;
  const int index = (n - 1) % 12;
  return NamedKey{static_cast<Key>(static_cast<int>(Key::f1) + index), blocks[block]};
}

// The key a curses key code stands for.
std::optional<NamedKey> key_of(int code, const ExtendedKeys& extended) {
  if (code >= KEY_F(1) && code <= KEY_F(60)) return function_key(code - KEY_F0);
  switch (code) {
    case KEY_ENTER:
      return NamedKey{Key::enter, Mod::none};
    case KEY_BACKSPACE:
      return NamedKey{Key::backspace, Mod::none};
    case KEY_BTAB:
      return NamedKey{Key::tab, Mod::shift};
    case KEY_UP:
      return NamedKey{Key::up, Mod::none};
    case KEY_DOWN:
      return NamedKey{Key::down, Mod::none};
    case KEY_LEFT:
      return NamedKey{Key::left, Mod::none};
    case KEY_RIGHT:
      return NamedKey{Key::right, Mod::none};
    case KEY_HOME:
    case KEY_A1:
      return NamedKey{Key::home, Mod::none};
    case KEY_END:
    case KEY_C1:
      return NamedKey{Key::end, Mod::none};
    case KEY_PPAGE:
    case KEY_A3:
      return NamedKey{Key::page_up, Mod::none};
    case KEY_NPAGE:
    case KEY_C3:
      return NamedKey{Key::page_down, Mod::none};
    case KEY_IC:
      return NamedKey{Key::insert, Mod::none};
    case KEY_DC:
      return NamedKey{Key::del, Mod::none};
    case KEY_SR:
      return NamedKey{Key::up, Mod::shift};
    case KEY_SF:
      return NamedKey{Key::down, Mod::shift};
    case KEY_SLEFT:
      return NamedKey{Key::left, Mod::shift};
    case KEY_SRIGHT:
      return NamedKey{Key::right, Mod::shift};
    case KEY_SHOME:
      return NamedKey{Key::home, Mod::shift};
    case KEY_SEND:
      return NamedKey{Key::end, Mod::shift};
    case KEY_SPREVIOUS:
      return NamedKey{Key::page_up, Mod::shift};
    case KEY_SNEXT:
      return NamedKey{Key::page_down, Mod::shift};
    case KEY_SIC:
      return NamedKey{Key::insert, Mod::shift};
    case KEY_SDC:
      return NamedKey{Key::del, Mod::shift};
    default:
      break;
  }
  if (auto it = extended.find(code); it != extended.end()) return it->second;
  return std::nullopt;
}

std::optional<std::uint16_t> key_code(int code, const ExtendedKeys& extended) {
  const auto key = key_of(code, extended);
  return key ? named(key->key, key->mod) : std::nullopt;
}

// Alt with a key curses decoded: only a plain key takes Alt (the PC has no Alt+Ctrl forms).
std::optional<std::uint16_t> alt_key_code(int code, const ExtendedKeys& extended) {
  const auto key = key_of(code, extended);
  if (!key || key->mod != Mod::none) return std::nullopt;
  return pc::bios_code(key->key, Mod::alt);
}

bool is_ascii_digit(std::uint32_t c) {
  return c >= '0' && c <= '9';
}

std::optional<std::uint16_t> character(std::uint32_t c) {
  switch (c) {
    case 0x0D:
      return named(Key::enter, Mod::none);
    case 0x7F:
    case 0x08:
      return named(Key::backspace, Mod::none);
    case 0x09:
      return named(Key::tab, Mod::none);
    case esc:
      return named(Key::esc, Mod::none);
    case 0x00:
      return std::uint16_t{0x0300};  // Ctrl-@ (Ctrl-2), not Ctrl-Break's 0x0000
    default:
      break;
  }
  if (c >= 0x01 && c <= 0x1A) return pc::bios_code_ctrl(static_cast<char>('a' + c - 1));
  if (c < 0x20) return pc::bios_code_for_char(static_cast<std::uint8_t>(c));
  if (auto cp437 = pc::unicode_to_cp437(static_cast<char32_t>(c)))
    return pc::bios_code_for_char(*cp437);
  return std::nullopt;
}

// Alt with a typed character: Enter, Backspace, Tab or a printable ASCII key (Alt-A is Alt-a);
// nothing for the other controls and for characters beyond ASCII.
std::optional<std::uint16_t> alt_character(std::uint32_t c) {
  switch (c) {
    case 0x0D:
      return pc::bios_code(Key::enter, Mod::alt);
    case 0x7F:
    case 0x08:
      return pc::bios_code(Key::backspace, Mod::alt);
    case 0x09:
      return pc::bios_code(Key::tab, Mod::alt);
    default:
      break;
  }
  if (c < 0x20 || c > 0x7E) return std::nullopt;
  return pc::bios_code_alt(static_cast<char>(c));
}

// rxvt's Ctrl forms, which terminfo leaves unnamed: ESC [ n ^, n the VT key number. (Its Shift
// forms end in '$', a CSI intermediate byte, and are left to the generic skip.) `params` is what
// stood between ESC [ and the final byte.
std::optional<std::uint16_t> rxvt_modified_key(std::span<const TermInput> params,
                                               std::uint32_t final_byte) {
  if (final_byte != '^') return std::nullopt;
  if (params.empty() || params.size() > 2) return std::nullopt;
  int n = 0;
  for (const TermInput& p : params) {
    if (p.is_key_code || !is_ascii_digit(p.value)) return std::nullopt;
    n = n * 10 + static_cast<int>(p.value - '0');
  }
  static constexpr std::pair<int, Key> vt_keys[] = {
      {2, Key::insert}, {3, Key::del},  {5, Key::page_up}, {6, Key::page_down}, {7, Key::home},
      {8, Key::end},    {11, Key::f1},  {12, Key::f2},     {13, Key::f3},       {14, Key::f4},
      {15, Key::f5},    {17, Key::f6},  {18, Key::f7},     {19, Key::f8},       {20, Key::f9},
      {21, Key::f10},   {23, Key::f11}, {24, Key::f12},
  };
  for (const auto& [number, key] : vt_keys)
    if (number == n) return named(key, Mod::ctrl);
  return std::nullopt;
}

bool is_parameter_byte(const TermInput& in) {
  return !in.is_key_code && in.value >= 0x20 && in.value <= 0x3F;
}

// Skips an escape sequence curses did not know, starting at the byte after ESC; returns the index
// of the first input after it.
std::size_t skip_unknown_sequence(std::span<const TermInput> burst, std::size_t i) {
  const std::uint32_t intro = burst[i].value;
  ++i;
  if (intro == 'O') return i < burst.size() ? i + 1 : i;  // SS3: one final byte
  // CSI: parameter and intermediate bytes 0x20-0x3F, then one final byte 0x40-0x7E.
  while (i < burst.size() && !burst[i].is_key_code && burst[i].value >= 0x20 &&
         burst[i].value <= 0x3F)
    ++i;
  if (i < burst.size() && !burst[i].is_key_code && burst[i].value >= 0x40 && burst[i].value <= 0x7E)
    ++i;
  return i;
}

bool is_char(const TermInput& in, std::uint32_t c) {
  return !in.is_key_code && in.value == c;
}

}  // namespace

std::vector<std::uint16_t> decode_keys(std::span<const TermInput> burst,
                                       const ExtendedKeys& extended) {
  std::vector<std::uint16_t> codes;
  auto emit = [&](std::optional<std::uint16_t> code) {
    if (code) codes.push_back(*code);
  };
  // An escape sequence curses did not know, its ESC at `i`: skipped whole, or one of rxvt's Ctrl
  // forms. Returns the index after it.
  auto unknown_sequence = [&](std::size_t i, bool alt) {
    const bool csi = burst[i + 1].value == '[';
    const std::size_t end = skip_unknown_sequence(burst, i + 1);
    if (csi && end > i + 2 && !burst[end - 1].is_key_code) {
      auto code = rxvt_modified_key(burst.subspan(i + 2, end - i - 3), burst[end - 1].value);
      if (!alt) emit(code);  // the PC has no Alt+Ctrl forms of these keys
    }
    return end;
  };
  auto starts_sequence = [&](std::size_t i) {
    // ESC [ ..., or ESC O x (an SS3 sequence; ESC O alone is Alt-O).
    if (i + 1 >= burst.size() || !is_char(burst[i], esc)) return false;
    if (is_char(burst[i + 1], '[')) return true;
    return is_char(burst[i + 1], 'O') && i + 2 < burst.size() && !burst[i + 2].is_key_code;
  };
  for (std::size_t i = 0; i < burst.size();) {
    const TermInput& in = burst[i];
    if (in.is_key_code) {
      emit(key_code(static_cast<int>(in.value), extended));
      ++i;
      continue;
    }
    if (in.value != esc || i + 1 == burst.size()) {  // a lone ESC is ESC
      emit(character(in.value));
      ++i;
      continue;
    }
    // ESC with more after it in the same burst: a sequence, or Alt with the next key; never ESC
    // (the terminal's meta-sends-escape must not end the program).
    const TermInput& next = burst[i + 1];
    if (starts_sequence(i)) {
      i = unknown_sequence(i, false);
    } else if (next.is_key_code) {
      emit(alt_key_code(static_cast<int>(next.value), extended));
      i += 2;
    } else if (next.value == esc) {
      if (starts_sequence(i + 1)) {
        i = unknown_sequence(i + 1, true);  // Alt before a sequence: rxvt's Alt forms
      } else {
        emit(character(esc));  // ESC ESC: two ESC keys
        ++i;
      }
    } else {
      emit(alt_character(next.value));
      i += 2;
    }
  }
  return codes;
}

std::size_t unfinished_sequence_start(std::span<const TermInput> burst, bool more_follows) {
  const std::size_t n = burst.size();
  std::size_t start = n;
  std::size_t i = n;
  while (i > 0 && is_parameter_byte(burst[i - 1])) --i;
  if (i >= 2 && is_char(burst[i - 1], '[') && is_char(burst[i - 2], esc)) {
    start = i - 2;
  } else if (more_follows && n >= 1 && is_char(burst[n - 1], esc)) {
    start = n - 1;  // ESC, or the Alt of the next key
  } else if (more_follows && n >= 2 && is_char(burst[n - 1], 'O') && is_char(burst[n - 2], esc)) {
    start = n - 2;  // Alt-O, or an SS3 key
  }
  if (start < n && start > 0 && is_char(burst[start - 1], esc)) --start;  // Alt before it
  return start;
}

}  // namespace host
