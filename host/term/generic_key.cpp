#include "host/term/generic_key.hpp"

#include <optional>

namespace host {

namespace {

using pc::Key;
using pc::Mod;

GenericKey key(std::size_t length, KeyCodes codes) {
  return {GenericKey::Read::key, length, codes};
}
GenericKey skipped(std::size_t length) {
  return key(length, KeyCodes::none());
}
constexpr GenericKey unfinished{GenericKey::Read::unfinished, 0, {}};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_final(char c) {
  return c >= 0x40 && c <= 0x7E;
}

// xterm's modifier parameter: 1 + Shift 1, Alt 2, Ctrl 4, Meta 8.
Mod modifier(int m) {
  const int bits = m > 1 ? m - 1 : 0;
  if ((bits & 4) != 0) return Mod::ctrl;
  if ((bits & (2 | 8)) != 0) return Mod::alt;
  if ((bits & 1) != 0) return Mod::shift;
  return Mod::none;
}

// Ctrl wins over the Shift a key number carries (rxvt's Ctrl+Shift-F3 is Ctrl-F3).
Mod with_shift(Mod mod) {
  return mod == Mod::none ? Mod::shift : mod;
}

struct VtKey {
  Key key;
  bool shifted;  // the VT220's F13-F20: Shift with F3-F10
};

std::optional<VtKey> vt_key(int n) {
  switch (n) {
    case 1:
    case 7:
      return VtKey{Key::home, false};
    case 2:
      return VtKey{Key::insert, false};
    case 3:
      return VtKey{Key::del, false};
    case 4:
    case 8:
      return VtKey{Key::end, false};
    case 5:
      return VtKey{Key::page_up, false};
    case 6:
      return VtKey{Key::page_down, false};
    case 23:
      return VtKey{Key::f11, false};
    case 24:
      return VtKey{Key::f12, false};
    case 25:
    case 26:
      return VtKey{static_cast<Key>(static_cast<int>(Key::f3) + n - 25), true};
    case 28:
    case 29:
      return VtKey{static_cast<Key>(static_cast<int>(Key::f5) + n - 28), true};
    default:
      break;
  }
  if (n >= 11 && n <= 15) return VtKey{static_cast<Key>(static_cast<int>(Key::f1) + n - 11), false};
  if (n >= 17 && n <= 21) return VtKey{static_cast<Key>(static_cast<int>(Key::f6) + n - 17), false};
  if (n >= 31 && n <= 34) return VtKey{static_cast<Key>(static_cast<int>(Key::f7) + n - 31), true};
  return std::nullopt;
}

KeyCodes numbered(int n, Mod mod) {
  const auto k = vt_key(n);
  if (!k) return KeyCodes::none();
  return KeyCodes::of(k->key, k->shifted ? with_shift(mod) : mod);
}

// A cursor key or F1-F4 by its final byte (the same in CSI and SS3 forms).
std::optional<Key> lettered(char final_byte) {
  switch (final_byte) {
    case 'A':
      return Key::up;
    case 'B':
      return Key::down;
    case 'C':
      return Key::right;
    case 'D':
      return Key::left;
    case 'H':
      return Key::home;
    case 'F':
      return Key::end;
    case 'P':
      return Key::f1;
    case 'Q':
      return Key::f2;
    case 'R':
      return Key::f3;
    case 'S':
      return Key::f4;
    default:
      return std::nullopt;
  }
}

// rxvt's a..d: Up, Down, Right, Left.
std::optional<Key> rxvt_arrow(char final_byte) {
  if (final_byte < 'a' || final_byte > 'd') return std::nullopt;
  static constexpr Key arrows[] = {Key::up, Key::down, Key::right, Key::left};
  return arrows[final_byte - 'a'];
}

// ESC O and its final byte, a modifier digit between them or not.
GenericKey ss3(std::string_view b) {
  std::size_t i = 2;
  int m = 1;
  if (i < b.size() && is_digit(b[i])) m = b[i++] - '0';
  if (i == b.size()) return unfinished;
  const char f = b[i];
  if (!is_final(f)) return {};  // ESC O and a control: Alt-O, then that byte
  const std::size_t length = i + 1;
  if (const auto k = lettered(f)) return key(length, KeyCodes::of(*k, modifier(m)));
  if (f >= 'j' && f <= 'y') return key(length, KeyCodes::keypad("*+,-./0123456789"[f - 'j']));
  if (f == 'M') return key(length, KeyCodes::of(Key::enter, Mod::none));
  if (f == 'X') return key(length, KeyCodes::keypad('='));
  if (const auto k = rxvt_arrow(f)) return key(length, KeyCodes::of(*k, Mod::ctrl));
  return skipped(length);  // ESC O E (the keypad's 5), and keys the PC lacks
}

// The numbers of a CSI sequence's parameters, "n;m": nothing when there are more than two or
// bytes other than digits and ';' (a private marker: SGR's mouse report, a terminal's reply).
bool numbers(std::string_view params, int& n, int& m) {
  int values[2] = {1, 1};
  std::size_t count = 0;
  int value = -1;
  for (char c : params) {
    if (is_digit(c)) {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      if (value > 9999) return false;
    } else if (c == ';') {
      if (count == 1) return false;
      if (value >= 0) values[count] = value;
      ++count;
      value = -1;
    } else {
      return false;
    }
  }
  if (value >= 0) values[count] = value;
  n = values[0];
  m = values[1];
  return true;
}

GenericKey csi(std::string_view b) {
  std::size_t i = 2;
  if (i == b.size()) return unfinished;
  if (b[i] == 'M') return b.size() < 6 ? unfinished : skipped(6);  // X10 mouse: b, x, y follow
  if (b[i] == '[') {                                               // the Linux console's F1-F5
    if (b.size() < 4) return unfinished;
    if (b[3] >= 'A' && b[3] <= 'E')
      return key(4,
                 KeyCodes::of(static_cast<Key>(static_cast<int>(Key::f1) + b[3] - 'A'), Mod::none));
    return skipped(is_final(b[3]) ? 4 : 3);
  }
  const std::size_t params_at = i;
  while (i < b.size() && b[i] >= 0x30 && b[i] <= 0x3F) ++i;
  const std::string_view params = b.substr(params_at, i - params_at);
  int n = 1;
  int m = 1;
  const bool plain = numbers(params, n, m);
  // rxvt's Shift form ends in '$', which is an intermediate byte in a CSI sequence's grammar.
  if (plain && !params.empty() && i < b.size() && b[i] == '$')
    return key(i + 1, numbered(n, with_shift(modifier(m))));
  while (i < b.size() && b[i] >= 0x20 && b[i] <= 0x2F) ++i;
  if (i == b.size()) return unfinished;
  if (!is_final(b[i])) return skipped(i);  // a byte no sequence holds ends it
  const char f = b[i];
  const std::size_t length = i + 1;
  if (!plain || i != params_at + params.size()) return skipped(length);
  if (const auto k = lettered(f)) return key(length, KeyCodes::of(*k, modifier(m)));
  switch (f) {
    case 'Z':
      return key(length, KeyCodes::of(Key::tab, Mod::shift));
    case '~':
      return key(length, numbered(n, modifier(m)));
    case '^':
    case '@':
      return key(length, numbered(n, Mod::ctrl));
    default:
      break;
  }
  if (const auto k = rxvt_arrow(f); k && params.empty())
    return key(length, KeyCodes::of(*k, Mod::shift));
  return skipped(length);
}

}  // namespace

GenericKey generic_key(std::string_view bytes) {
  if (bytes.size() < 2) return unfinished;
  if (bytes[1] == '[') return csi(bytes);
  if (bytes[1] == 'O') return ss3(bytes);
  return {};
}

}  // namespace host
