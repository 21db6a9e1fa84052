// The terminal's bytes into the key decoder, with an entry that has strings of its own (PuTTY's
// NumLock and keypad +, rxvt's F1 and VT-numbered F13, the Linux console's Shift-Tab, a key of an
// odd shape). Whatever comes: a decoding takes no more bytes than there are, takes them all once
// told nothing more is coming, and gives at most one code per byte, each one the PC keyboard can
// produce; what a read leaves unfinished, decoded with the rest once the ESC delay has passed,
// gives what one decoding of all the bytes after the delay gives (a key source that reads in
// pieces sees the same keys); and plain printable ASCII is one key per byte, its character.
//
// Input: the first byte chooses where the bytes are cut in two reads; the rest are the bytes.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "host/term/key_decoder.hpp"
#include "host/term/key_table.hpp"
#include "pc/keys.hpp"

namespace {

const std::set<std::uint16_t>& pc_codes() {
  static const std::set<std::uint16_t> codes = [] {
    std::set<std::uint16_t> c;
    for (int key = 0; key <= static_cast<int>(pc::Key::ctrl_break); ++key)
      for (int mod = 0; mod <= static_cast<int>(pc::Mod::alt); ++mod)
        if (auto code = pc::bios_code(static_cast<pc::Key>(key), static_cast<pc::Mod>(mod)))
          c.insert(*code);
    for (int ch = 0; ch < 256; ++ch) {
      c.insert(pc::bios_code_for_char(static_cast<std::uint8_t>(ch)));
      if (auto code = pc::bios_code_keypad(static_cast<char>(ch))) c.insert(*code);
    }
    for (char l = 'a'; l <= 'z'; ++l)
      if (auto code = pc::bios_code_ctrl(l)) c.insert(*code);
    for (char typed = 0x20; typed < 0x7F; ++typed)
      if (auto code = pc::bios_code_alt(typed)) c.insert(*code);
    return c;
  }();
  return codes;
}

const host::KeyDecoder& decoder() {
  static const host::KeyDecoder d(host::key_table({
                                      {"kf1", "\x1b[11~"},
                                      {"kf13", "\x1b[25~"},
                                      {"kpNUM", "\x1bOP"},
                                      {"kpADD", "\x1bOl"},
                                      {"kcbt", "\x1b\t"},
                                      {"kUP5", "\x1b[1;5A"},
                                      {"kslt", "\x1b#4"},
                                  }),
                                  false);
  return d;
}

std::string shown(const std::vector<std::uint16_t>& codes) {
  std::string s;
  for (std::uint16_t c : codes) s += std::to_string(c) + ' ';
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);

  std::vector<std::uint16_t> whole;
  FUZZ_CHECK(decoder().decode(bytes, true, whole) == bytes.size(), "a final decoding left bytes");
  FUZZ_CHECK(whole.size() <= bytes.size(), "more codes than bytes");
  for (std::uint16_t c : whole) FUZZ_CHECK(pc_codes().count(c) == 1, "code " + std::to_string(c));

  // Two reads, the first cut at `cut`, then the ESC delay.
  std::vector<std::uint16_t> pieces;
  std::string pending(bytes.substr(0, cut));
  const std::size_t first = decoder().decode(pending, false, pieces);
  FUZZ_CHECK(first <= pending.size(), "took more than it was given");
  pending.erase(0, first);
  pending += bytes.substr(cut);
  const std::size_t second = decoder().decode(pending, false, pieces);
  FUZZ_CHECK(second <= pending.size(), "took more than it was given");
  pending.erase(0, second);
  decoder().decode(pending, true, pieces);
  FUZZ_CHECK(pieces == whole, "read in pieces: " + shown(pieces) + "| at once: " + shown(whole));

  bool printable = true;
  for (char c : bytes) printable = printable && c >= 0x20 && c < 0x7F;
  if (printable) {
    FUZZ_CHECK(whole.size() == bytes.size(), "printable ASCII lost keys");
    for (std::size_t i = 0; i < whole.size(); ++i)
      FUZZ_CHECK((whole[i] & 0xFF) == static_cast<unsigned char>(bytes[i]),
                 "character " + std::to_string(i));
  }
  return 0;
}
