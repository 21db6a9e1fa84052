// The terminal's bytes as keypad mode reads them: a key's string (terminfo's kf1, kcuu1, ...,
// and the extended kUP5 and the like, as curses has them bound) becomes its key code, and every
// other byte, or multibyte character in the user's locale, a character. The key source reads the
// terminal itself, one read() when poll() reports input, and decodes here; asking curses for its
// events one at a time would cost a zero-timeout poll() before every read and one more to learn
// that nothing is left, and curses waits out its ESC delay inside the call, outside the one wait.
//
// The rules are those of curses' keypad mode: at each byte, the first (shortest) key string that
// the bytes spell is that key; bytes that spell no key string and no beginning of one are a
// character, and the next byte is looked at afresh. Bytes at the end that may still become a key
// (ESC, ESC [ 1 ; 5) or a character (the first bytes of a UTF-8 character) are left for the next
// read, until the caller says that nothing more is coming (the ESC delay has passed): then they
// are taken as characters as they stand.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/term/key_decoder.hpp"

namespace host {

struct KeyString {
  std::string bytes;
  int code = 0;  // a curses KEY_* code, or one it assigned to an extended capability
};

class KeypadDecoder {
 public:
  // `multibyte`: characters are decoded in the locale's encoding (mbrtowc); else one per byte.
  explicit KeypadDecoder(std::vector<KeyString> keys = {}, bool multibyte = false);

  // Appends what `bytes` hold to `out` and returns how many bytes that took; the rest is an
  // unfinished key or character, unless `final`, when every byte is taken.
  std::size_t decode(std::string_view bytes, bool final, std::vector<TermInput>& out) const;

 private:
  enum class Match { key, prefix, none };
  // The key string the bytes from `at` begin with (its code and length), or whether they run
  // out inside one.
  Match match(std::string_view bytes, std::size_t at, int& code, std::size_t& length) const;
  // The character at `at`: its value and length, or 0 when the bytes run out inside it.
  std::size_t character(std::string_view bytes, std::size_t at, bool final, char32_t& value) const;

  std::vector<KeyString> keys_;         // sorted by bytes
  std::array<bool, 256> starts_key_{};  // the first bytes of key strings
  bool multibyte_;
};

}  // namespace host
