// The terminal's bytes into keypad mode, with xterm's key strings: whatever comes, a decoding
// takes no more bytes than there are, takes them all once told nothing more is coming, and gives
// at most one input per byte; what a read leaves unfinished, decoded with the rest once the ESC
// delay has passed, gives what one decoding of all the bytes after the delay gives (a key source
// that reads in pieces sees the same keys); and plain printable ASCII is one character per byte.
// The inputs then go through the key decoder, which must take any of them.
//
// Input: the first byte chooses where the bytes are cut in two reads; the rest are the bytes.
#include <curses.h>

#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "host/term/key_decoder.hpp"
#include "host/term/keypad_decoder.hpp"

namespace {

const host::KeypadDecoder& decoder() {
  static const host::KeypadDecoder d(
      {
          {"\x1bOP", KEY_F(1)},
          {"\x1bOQ", KEY_F(2)},
          {"\x1b[15~", KEY_F(5)},
          {"\x1b[1;5P", KEY_F(25)},
          {"\x1bOA", KEY_UP},
          {"\x1bOB", KEY_DOWN},
          {"\x1b[A", KEY_UP},
          {"\x1b[1;5A", KEY_MAX + 1},
          {"\x1b[2~", KEY_IC},
          {"\x1b[3~", KEY_DC},
          {"\x1b[Z", KEY_BTAB},
          {"\x7f", KEY_BACKSPACE},
      },
      false);
  return d;
}

std::string shown(const std::vector<host::TermInput>& inputs) {
  std::string s;
  for (const host::TermInput& in : inputs)
    s += (in.is_key_code ? 'k' : 'c') + std::to_string(in.value) + ' ';
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);

  std::vector<host::TermInput> whole;
  FUZZ_CHECK(decoder().decode(bytes, true, whole) == bytes.size(), "a final decoding left bytes");
  FUZZ_CHECK(whole.size() <= bytes.size(), "more inputs than bytes");

  // Two reads, the first cut at `cut`, then the ESC delay.
  std::vector<host::TermInput> pieces;
  std::string pending(bytes.substr(0, cut));
  const std::size_t first = decoder().decode(pending, false, pieces);
  FUZZ_CHECK(first <= pending.size(), "took more than it was given");
  pending.erase(0, first);
  pending += bytes.substr(cut);
  const std::size_t second = decoder().decode(pending, false, pieces);
  FUZZ_CHECK(second <= pending.size(), "took more than it was given");
  pending.erase(0, second);
  decoder().decode(pending, true, pieces);
  FUZZ_CHECK(shown(pieces) == shown(whole),
             "read in pieces: " + shown(pieces) + "| at once: " + shown(whole));

  bool printable = true;
  for (char c : bytes) printable = printable && c >= 0x20 && c < 0x7F;
  if (printable) FUZZ_CHECK(whole.size() == bytes.size(), "printable ASCII lost characters");
  FUZZ_CHECK(host::decode_keys(whole).size() <= whole.size(), "more keys than inputs");
  return 0;
}
