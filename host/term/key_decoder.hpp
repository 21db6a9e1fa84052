// The terminal's bytes to BIOS key codes, in one pass over one buffer.
//
// At each byte, in this order:
// - A string the terminal's entry names for a key (key_table.hpp: every k* capability of
//   terminfo, standard and extended, that stands for a key of the PC keyboard) is that key. The
//   entry comes first because a few terminals send, for their own keys, what other terminals send
//   for others (PuTTY's NumLock is ESC O P, xterm's F1).
// - Otherwise an escape sequence is read in the forms every xterm-like terminal sends, whatever
//   its entry says (generic_key.hpp): SS3 and CSI finals, xterm's modifier parameter, the
//   application keypad's ESC O j..y, rxvt's $ ^ @ forms; a sequence that is no key (a mouse
//   report, a focus event, anything unknown) is skipped whole, never typed as text.
// - ESC before a key is Alt with it (the terminal's Meta sends ESC): the BIOS's Alt code where
//   the PC keyboard has one, otherwise nothing; never ESC, which would end the program. ESC alone
//   is ESC, and so is the first of two.
// - A single control byte is that character (Ctrl-Z is 0x1A), whatever the entry binds to it;
//   CR is Enter, DEL and BS Backspace, HT Tab.
// - Other bytes are characters in the user's locale (UTF-8 where it is), each taken in CP437
//   where the PC has it; a character CP437 lacks types nothing.
//
// Bytes at the end that may still become something else (ESC, ESC [ 1 ; 5, the first bytes of a
// UTF-8 character) are left for the next read, until the caller says that nothing more is coming
// (`final`: the ESC delay has passed); then they are taken as they stand: ESC is ESC, ESC O is
// Alt-O, an unfinished sequence is skipped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/keys.hpp"

namespace host {

// A key as the terminal names it, with the PC's codes for it: alone, and with Alt before it (ESC
// and the key's string). A key the PC gives no code has none.
struct KeyCodes {
  std::optional<std::uint16_t> plain;
  std::optional<std::uint16_t> alt;

  // A key of the PC keyboard with one modifier; Alt goes only with a key pressed alone (the PC
  // has no Alt forms of modified keys).
  static KeyCodes of(pc::Key key, pc::Mod mod);
  // A key of the numeric keypad that types `c` (* + - . / 0-9, and the VT's , and =).
  static KeyCodes keypad(char c);
  static KeyCodes none() { return {}; }
};

// One key's string in the terminal's entry.
struct KeyString {
  std::string bytes;
  KeyCodes codes;
};

class KeyDecoder {
 public:
  // `entry`: the terminal's key strings (those that begin with ESC count; the first of two for
  // one string wins). `multibyte`: characters are in the locale's encoding (mbrtowc), else one a
  // byte.
  explicit KeyDecoder(std::vector<KeyString> entry = {}, bool multibyte = false);

  // Appends the codes of what `bytes` hold to `out` and returns how many bytes that took; the
  // rest is an unfinished key or character, unless `final`, when every byte is taken.
  std::size_t decode(std::string_view bytes, bool final, std::vector<std::uint16_t>& out) const;

 private:
  enum class Match { key, prefix, none };
  // The entry's string that `bytes` begin with (its codes and length), or whether they run out
  // inside one.
  Match match(std::string_view bytes, const KeyCodes*& codes, std::size_t& length) const;
  // One key, ESC at the front: its length (0: unfinished; after an Alt's ESC, `alt`, npos where
  // the bytes begin no key), its code in `code`.
  std::size_t escape(std::string_view bytes, bool final, bool alt,
                     std::optional<std::uint16_t>& code) const;
  // One character that is no key: its length (0: unfinished) and code point.
  std::size_t character(std::string_view bytes, bool final, char32_t& value) const;

  std::vector<KeyString> entry_;  // sorted by bytes
  bool multibyte_;
  std::array<std::uint16_t, 0x80> ascii_{};  // the code of each ASCII byte, which every one has
};

}  // namespace host
