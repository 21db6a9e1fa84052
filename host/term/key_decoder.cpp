#include "host/term/key_decoder.hpp"

#include <algorithm>
#include <cwchar>

#include "host/term/generic_key.hpp"

namespace host {

namespace {

using pc::Key;
using pc::Mod;

constexpr char esc = '\x1b';
// What escape() gives for the bytes after an Alt's ESC that begin no key.
constexpr std::size_t no_key = std::string_view::npos;

std::optional<std::uint16_t> named(Key key, Mod mod) {
  if (auto code = pc::bios_code(key, mod)) return code;
  // Shift with a cursor or editing key reads as the plain key on a PC (no Num Lock).
  if (mod == Mod::shift) return pc::bios_code(key, Mod::none);
  return std::nullopt;
}

std::optional<std::uint16_t> character_code(char32_t c) {
  switch (c) {
    case 0x0D:
      return named(Key::enter, Mod::none);
    case 0x7F:
    case 0x08:
      return named(Key::backspace, Mod::none);
    case 0x09:
      return named(Key::tab, Mod::none);
    case 0x1B:
      return named(Key::esc, Mod::none);
    case 0x00:
      return std::uint16_t{0x0300};  // Ctrl-@ (Ctrl-2), not Ctrl-Break's 0x0000
    default:
      break;
  }
  if (c >= 0x01 && c <= 0x1A) return pc::bios_code_ctrl(static_cast<char>('a' + c - 1));
  if (c < 0x20) return pc::bios_code_for_char(static_cast<std::uint8_t>(c));
  if (auto cp437 = pc::unicode_to_cp437(c)) return pc::bios_code_for_char(*cp437);
  return std::nullopt;
}

// Alt with a typed character: Enter, Backspace, Tab or a printable ASCII key (Alt-A is Alt-a);
// nothing for the other controls.
std::optional<std::uint16_t> alt_character(char c) {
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
  return pc::bios_code_alt(c);
}

bool is_ascii(char c) {
  return static_cast<unsigned char>(c) < 0x80;
}

}  // namespace

KeyCodes KeyCodes::of(Key key, Mod mod) {
  KeyCodes codes;
  codes.plain = named(key, mod);
  if (mod == Mod::none) codes.alt = pc::bios_code(key, Mod::alt);
  return codes;
}

KeyCodes KeyCodes::keypad(char c) {
  KeyCodes codes;
  codes.plain = pc::bios_code_keypad(c);
  if (!codes.plain) codes.plain = pc::bios_code_for_char(static_cast<std::uint8_t>(c));
  return codes;
}

KeyDecoder::KeyDecoder(std::vector<KeyString> entry, bool multibyte)
    : entry_(std::move(entry)), multibyte_(multibyte) {
  std::erase_if(entry_, [](const KeyString& k) { return k.bytes.size() < 2 || k.bytes[0] != esc; });
  // Two keys for one string: the first with a code.
  std::stable_sort(entry_.begin(), entry_.end(), [](const KeyString& a, const KeyString& b) {
    if (a.bytes != b.bytes) return a.bytes < b.bytes;
    return a.codes.plain.has_value() && !b.codes.plain.has_value();
  });
  entry_.erase(
      std::unique(entry_.begin(), entry_.end(),
                  [](const KeyString& a, const KeyString& b) { return a.bytes == b.bytes; }),
      entry_.end());
  for (char32_t c = 0; c < ascii_.size(); ++c) ascii_[c] = character_code(c).value_or(0);
}

KeyDecoder::Match KeyDecoder::match(std::string_view bytes, const KeyCodes*& codes,
                                    std::size_t& length) const {
  auto from = entry_.begin();
  for (std::size_t n = 2; n <= bytes.size(); ++n) {
    const std::string_view prefix = bytes.substr(0, n);
    // Sorted: the strings beginning with this prefix follow one another, from the first not less
    // than it; a longer prefix only narrows that run.
    from = std::lower_bound(from, entry_.end(), prefix,
                            [](const KeyString& k, std::string_view p) { return k.bytes < p; });
    if (from == entry_.end() || !std::string_view(from->bytes).starts_with(prefix))
      return Match::none;
    if (from->bytes.size() == n) {
      codes = &from->codes;
      length = n;
      return Match::key;
    }
  }
  return entry_.empty() ? Match::none : Match::prefix;
}

std::size_t KeyDecoder::character(std::string_view bytes, bool final, char32_t& value) const {
  const auto byte = static_cast<unsigned char>(bytes[0]);
  value = byte;
  if (!multibyte_ || byte < 0x80) return 1;
  std::mbstate_t state{};
  wchar_t wide = 0;
  const std::size_t n = std::mbrtowc(&wide, bytes.data(), bytes.size(), &state);
  if (n == static_cast<std::size_t>(-2)) return final ? 1 : 0;  // the rest is on its way
  if (n == static_cast<std::size_t>(-1) || n == 0) return 1;    // no character: the byte
  value = static_cast<char32_t>(wide);
  return n;
}

std::size_t KeyDecoder::escape(std::string_view bytes, bool final, bool alt,
                               std::optional<std::uint16_t>& code) const {
  const KeyCodes* named_codes = nullptr;
  std::size_t length = 0;
  const Match m = entry_.empty() ? Match::none : match(bytes, named_codes, length);
  if (m == Match::key) {
    code = alt ? named_codes->alt : named_codes->plain;
    return length;
  }
  if (m == Match::prefix && !final) return 0;
  const GenericKey g = generic_key(bytes);
  if (g.read == GenericKey::Read::key) {
    code = alt ? g.codes.alt : g.codes.plain;
    return g.length;
  }
  if (g.read == GenericKey::Read::unfinished) {
    if (!final) return 0;
    // What came of it is skipped; but ESC O alone is Alt-O, and ESC alone is ESC.
    if (bytes.size() > 2 || (bytes.size() == 2 && bytes[1] != 'O')) return bytes.size();
  }
  if (alt) return no_key;  // no key after the Alt's ESC: the caller takes that ESC alone
  if (bytes.size() == 1) {
    code = character_code(U'\x1b');
    return 1;
  }
  const char next = bytes[1];
  if (next == esc) {
    // Alt before a key's string (rxvt's Alt forms), or two ESCs.
    const std::size_t after = escape(bytes.substr(1), final, true, code);
    if (after == 0) return 0;  // the key after it is still coming
    if (after != no_key) return 1 + after;
    code = character_code(U'\x1b');
    return 1;
  }
  if (is_ascii(next)) {
    code = alt_character(next);
    return 2;
  }
  char32_t value = 0;
  const std::size_t n = character(bytes.substr(1), final, value);
  return n == 0 ? 0 : 1 + n;  // Alt with a character beyond ASCII: no code
}

std::size_t KeyDecoder::decode(std::string_view bytes, bool final,
                               std::vector<std::uint16_t>& out) const {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char b = bytes[i];
    std::optional<std::uint16_t> code;
    std::size_t n = 1;
    if (b == esc) {
      n = escape(bytes.substr(i), final, false, code);
    } else if (is_ascii(b)) {
      code = ascii_[static_cast<unsigned char>(b)];
    } else {
      char32_t value = 0;
      n = character(bytes.substr(i), final, value);
      if (n > 0) code = character_code(value);
    }
    if (n == 0) return i;
    if (code) out.push_back(*code);
    i += n;
  }
  return i;
}

}  // namespace host
