/*
 * Turns a terminal's key capabilities into the strings the key decoder has to look up, each with
 * its BIOS codes. Each capability's name is resolved to a key and its string is also run through
 * the generic reading; an entry is made where the two disagree. One earlier pass over the
 * capabilities settles how the function keys are numbered, since that changes what a kf name
 * means.
 */
#include "host/term/key_table.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "host/term/generic_key.hpp"

namespace host {

namespace {

using pc::Key;
using pc::Mod;

// xterm's modifier parameter as the suffix of an extended name: 1 + Shift 1, Alt 2, Ctrl 4.
Mod suffix_modifier(int m) {
  // The order of the tests decides which modifier survives: suffix 6 gives bits 5 (Ctrl and
  // Shift), which is Ctrl.
  const int bits = m - 1;
  if ((bits & 4) != 0) return Mod::ctrl;
  if ((bits & 2) != 0) return Mod::alt;
  if ((bits & 1) != 0) return Mod::shift;
  return Mod::none;
}

Key f(int n) {
  // Relies on F1 to F12 being consecutive values of Key.
  return static_cast<Key>(static_cast<int>(Key::f1) + n - 1);
}

std::optional<KeyCodes> function_key(int n, bool vt_numbering) {
  // kf13 becomes Shift-F3 and kf20 Shift-F10; 11 and 12 fall through to the blocks as plain F11
  // and F12.
  if (vt_numbering && n >= 13 && n <= 20) return KeyCodes::of(f(n - 10), Mod::shift);
  // ncurses' blocks of 12: none, Shift, Ctrl, Ctrl+Shift, Alt, Alt+Shift.
  static constexpr Mod blocks[] = {Mod::none, Mod::shift, Mod::ctrl, Mod::ctrl, Mod::alt, Mod::alt};
  // Also keeps the index into blocks in range: 63 gives 62 / 12 = 5, the last one.
  if (n < 1 || n > 63) return std::nullopt;
  // kf27: 26 % 12 + 1 = 3 and 26 / 12 = 2, so Ctrl-F3.
  return KeyCodes::of(f((n - 1) % 12 + 1), blocks[(n - 1) / 12]);
}

// Standard names of keys the PC keyboard has.
std::optional<KeyCodes> standard_key(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::pair<Key, Mod>>, 21> keys{{
      {"kcuu1", {Key::up, Mod::none}},        {"kcud1", {Key::down, Mod::none}},
      {"kcub1", {Key::left, Mod::none}},      {"kcuf1", {Key::right, Mod::none}},
      {"khome", {Key::home, Mod::none}},      {"kend", {Key::end, Mod::none}},
      {"kpp", {Key::page_up, Mod::none}},     {"knp", {Key::page_down, Mod::none}},
      {"kich1", {Key::insert, Mod::none}},    {"kdch1", {Key::del, Mod::none}},
      {"kbs", {Key::backspace, Mod::none}},   {"kent", {Key::enter, Mod::none}},
      {"kcbt", {Key::tab, Mod::shift}},       {"kri", {Key::up, Mod::shift}},
      {"kind", {Key::down, Mod::shift}},      {"kLFT", {Key::left, Mod::shift}},
      {"kRIT", {Key::right, Mod::shift}},     {"kHOM", {Key::home, Mod::shift}},
      {"kEND", {Key::end, Mod::shift}},       {"kPRV", {Key::page_up, Mod::shift}},
      {"kNXT", {Key::page_down, Mod::shift}},
  }};
  for (const auto& [n, key] : keys)
    if (n == name) return KeyCodes::of(key.first, key.second);
  if (name == "kIC") return KeyCodes::of(Key::insert, Mod::shift);
  if (name == "kDC") return KeyCodes::of(Key::del, Mod::shift);
  return std::nullopt;
}

// Extended names: the modified cursor and editing keys (kUP, kUP3..kUP8, ...) and the keypad's
// operators. Its digits (kp1..kp9, where they are named) are left to the generic reading of their
// strings: xterm's kp5 is ESC O E, its 5 with Num Lock off, which types nothing.
std::optional<KeyCodes> extended_key(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Key>, 10> bases{{
      {"kUP", Key::up},
      {"kDN", Key::down},
      {"kLFT", Key::left},
      {"kRIT", Key::right},
      {"kHOM", Key::home},
      {"kEND", Key::end},
      {"kPRV", Key::page_up},
      {"kNXT", Key::page_down},
      {"kIC", Key::insert},
      {"kDC", Key::del},
  }};
  for (const auto& [base, key] : bases) {
    if (!name.starts_with(base)) continue;
    const std::string_view suffix = name.substr(base.size());
    // Reached for kUP and kDN; standard_key() has already answered for the other bare names.
    if (suffix.empty()) return KeyCodes::of(key, Mod::shift);
    if (suffix.size() == 1 && suffix[0] >= '2' && suffix[0] <= '8')
      return KeyCodes::of(key, suffix_modifier(suffix[0] - '0'));
  }
  static constexpr std::array<std::pair<std::string_view, char>, 8> keypad{{
      {"kpADD", '+'},
      {"kpSUB", '-'},
      {"kpMUL", '*'},
      {"kpDIV", '/'},
      {"kpDOT", '.'},
      {"kpCMA", ','},
      {"kpZRO", '0'},
      {"kpEQL", '='},
  }};
  for (const auto& [n, c] : keypad)
    if (n == name) return KeyCodes::keypad(c);
  if (name == "kpNUM") return KeyCodes::none();  // Num Lock: a key with no code
  return std::nullopt;
}

std::optional<KeyCodes> named_key(std::string_view name, bool vt_numbering) {
  // Names such as kfnd come in here too and leave at their first non-digit as no key.
  if (name.size() >= 3 && name.starts_with("kf") && name[2] != '0') {
    int n = 0;
    for (char c : name.substr(2)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    return function_key(n, vt_numbering);
  }
  if (auto k = standard_key(name)) return k;
  return extended_key(name);
}

bool same(const KeyCodes& a, const KeyCodes& b) {
  return a.plain == b.plain && a.alt == b.alt;
}

}  // namespace

std::vector<KeyString> key_table(const std::vector<Capability>& caps) {
  bool vt_numbering = false;
  // Done before the main loop because kf14 to kf20 may be listed ahead of kf13.
  for (const Capability& c : caps)
    if (c.name == "kf13") vt_numbering = c.value == "\x1b[25~";
  std::vector<KeyString> table;
  for (const Capability& c : caps) {
    if (c.value.size() < 2 || c.value[0] != '\x1b' || !c.name.starts_with('k')) continue;
    const GenericKey g = generic_key(c.value);
    // A key read from only the front of the string does not count, as the bytes after it would be
    // decoded separately.
    const bool read_whole = g.read == GenericKey::Read::key && g.length == c.value.size();
    const std::optional<KeyCodes> key = named_key(c.name, vt_numbering);
    if (key) {
      // PuTTY's kpNUM stays, since its ESC O P would otherwise read as F1; an xterm kf1 with that
      // string is dropped. The Alt codes must agree as well, because the decoder uses them after
      // an extra ESC.
      if (!read_whole || !same(g.codes, *key)) table.push_back({c.value, *key});
    } else if (g.read == GenericKey::Read::no_sequence) {
      // Without an entry the decoder would take ESC and the next byte as Alt with a key, then type
      // the rest. Unfinished strings get no entry: a mouse report's start would match as a
      // complete key and leave the report's remaining bytes to be typed.
      table.push_back({c.value, KeyCodes::none()});
    }
  }
  return table;
}

}  // namespace host
