#include "host/term/keypad_decoder.hpp"

#include <algorithm>
#include <cwchar>

namespace host {

KeypadDecoder::KeypadDecoder(std::vector<KeyString> keys, bool multibyte)
    : keys_(std::move(keys)), multibyte_(multibyte) {
  std::erase_if(keys_, [](const KeyString& k) { return k.bytes.empty(); });
  // Two codes bound to one string: the first one bound is the one curses reports.
  std::stable_sort(keys_.begin(), keys_.end(),
                   [](const KeyString& a, const KeyString& b) { return a.bytes < b.bytes; });
  keys_.erase(
      std::unique(keys_.begin(), keys_.end(),
                  [](const KeyString& a, const KeyString& b) { return a.bytes == b.bytes; }),
      keys_.end());
  for (const KeyString& k : keys_) starts_key_[static_cast<unsigned char>(k.bytes[0])] = true;
}

KeypadDecoder::Match KeypadDecoder::match(std::string_view bytes, std::size_t at, int& code,
                                          std::size_t& length) const {
  auto from = keys_.begin();
  for (std::size_t n = 1; at + n <= bytes.size(); ++n) {
    const std::string_view prefix = bytes.substr(at, n);
    // Keys sorted: those beginning with this prefix follow one another, from the first not
    // less than it; a longer prefix only narrows that run.
    from = std::lower_bound(from, keys_.end(), prefix,
                            [](const KeyString& k, std::string_view p) { return k.bytes < p; });
    if (from == keys_.end() || !std::string_view(from->bytes).starts_with(prefix))
      return Match::none;
    if (from->bytes.size() == n) {
      code = from->code;
      length = n;
      return Match::key;
    }
  }
  return Match::prefix;
}

std::size_t KeypadDecoder::character(std::string_view bytes, std::size_t at, bool final,
                                     char32_t& value) const {
  const auto byte = static_cast<unsigned char>(bytes[at]);
  value = byte;
  if (!multibyte_ || byte < 0x80) return 1;
  std::mbstate_t state{};
  wchar_t wide = 0;
  const std::size_t n = std::mbrtowc(&wide, bytes.data() + at, bytes.size() - at, &state);
  if (n == static_cast<std::size_t>(-2)) return final ? 1 : 0;  // the rest is on its way
  if (n == static_cast<std::size_t>(-1) || n == 0) return 1;    // no character: the byte
  value = static_cast<char32_t>(wide);
  return n;
}

std::size_t KeypadDecoder::decode(std::string_view bytes, bool final,
                                  std::vector<TermInput>& out) const {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (starts_key_[static_cast<unsigned char>(bytes[i])]) {
      int code = 0;
      std::size_t length = 0;
      const Match m = match(bytes, i, code, length);
      if (m == Match::key) {
        out.push_back(TermInput::key(code));
        i += length;
        continue;
      }
      if (m == Match::prefix && !final) return i;
      // No key: its first byte is a character, and the next one is looked at afresh.
    }
    char32_t value = 0;
    const std::size_t length = character(bytes, i, final, value);
    if (length == 0) return i;
    out.push_back(TermInput::character(value));
    i += length;
  }
  return i;
}

}  // namespace host
