// The terminal's bytes to BIOS key codes: characters and controls, the generic forms of escape
// sequences, ESC as Alt, an entry's own strings first, and the unfinished tail left for the next
// read.
#include "host/term/key_decoder.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <random>
#include <string>
#include <vector>

#include "host/term/key_table.hpp"

namespace {

using Codes = std::vector<std::uint16_t>;

struct Case {
  const char* name;
  std::string bytes;
  Codes expected;
};

Codes decoded(const host::KeyDecoder& decoder, const std::string& bytes) {
  Codes codes;
  EXPECT_EQ(decoder.decode(bytes, true, codes), bytes.size());
  return codes;
}

void check(const host::KeyDecoder& decoder, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded(decoder, c.bytes), c.expected);
  }
}

TEST(KeyDecoder, CharactersAndControls) {
  check(host::KeyDecoder(),
        {
            {"Enter arrives as CR (raw, no newline translation)", "\r", {0x1C0D}},
            {"Ctrl-J is a line feed, not Enter", "\n", {0x240A}},
            {"Backspace as DEL", "\x7f", {0x0E08}},
            {"Backspace as BS", "\b", {0x0E08}},
            {"Tab", "\t", {0x0F09}},
            {"ESC alone", "\x1b", {0x011B}},
            {"Ctrl-A", "\x01", {0x1E01}},
            {"Ctrl-C is a key, not a signal", "\x03", {0x2E03}},
            {"Ctrl-Z", "\x1a", {0x2C1A}},
            {"Ctrl-@ is not Ctrl-Break", std::string("\0", 1), {0x0300}},
            {"Ctrl-]", "\x1d", {0x1B1D}},
            {"letters keep their case", "nN", {0x316E, 0x314E}},
            {"punctuation with its scan code", "+-", {0x0D2B, 0x0C2D}},
            {"a paste keeps its order", "4800\r", {0x0534, 0x0938, 0x0B30, 0x0B30, 0x1C0D}},
        });
}

TEST(KeyDecoder, UnicodeInTheLocaleTakenInCp437) {
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  check(host::KeyDecoder({}, true), {
                                        {"a UTF-8 character that CP437 has", "\xc3\xa9", {0x0082}},
                                        {"box drawing typed", "\xe2\x95\x94", {0x00C9}},
                                        {"a character CP437 lacks types nothing",
                                         "\xe2\x82\xac"
                                         "a",
                                         {0x1E61}},
                                        {"a byte that begins no character is itself (U+00FF)",
                                         "\xff"
                                         "a",
                                         {0x0098, 0x1E61}},
                                        {"Alt with a character beyond ASCII types nothing",
                                         "\x1b\xc3\xa9"
                                         "a",
                                         {0x1E61}},
                                    });
  std::setlocale(LC_CTYPE, before.c_str());
}

// The forms every xterm-like terminal sends, whatever its entry: with no entry at all.
TEST(KeyDecoder, GenericFormsWithoutAnEntry) {
  check(
      host::KeyDecoder(),
      {
          {"SS3 F1-F4", "\x1bOP\x1bOS", {0x3B00, 0x3E00}},
          {"SS3 and CSI arrows", "\x1bOA\x1b[D", {0x4800, 0x4B00}},
          {"Home and End in both forms",
           "\x1bOH\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
           {0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700, 0x4F00}},
          {"VT key numbers", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0x5200, 0x5300, 0x4900, 0x5100}},
          {"F5-F10 and F9 among them", "\x1b[15~\x1b[20~\x1b[21~", {0x3F00, 0x4300, 0x4400}},
          {"F11 and F12", "\x1b[23~\x1b[24~", {0x8500, 0x8600}},
          {"xterm's Ctrl-F1", "\x1b[1;5P", {0x5E00}},
          {"xterm's Shift-F1 and Shift-F5", "\x1b[1;2P\x1b[15;2~", {0x5400, 0x5800}},
          {"xterm's Alt-F1 and Alt-F10", "\x1b[1;3P\x1b[21;3~", {0x6800, 0x7100}},
          {"Ctrl+Shift is Ctrl", "\x1b[1;6Q", {0x5F00}},
          {"Meta is Alt", "\x1b[1;9P", {0x6800}},
          {"older xterm's modifier in SS3", "\x1bO5P", {0x5E00}},
          {"Ctrl-arrows: Left and Right have codes, Up and Down not",
           "\x1b[1;5D\x1b[1;5C\x1b[1;5A\x1b[1;5B",
           {0x7300, 0x7400}},
          {"Ctrl-Home/End/PgUp/PgDn",
           "\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~",
           {0x7700, 0x7500, 0x8400, 0x7600}},
          {"Shift with an arrow reads as the arrow", "\x1b[1;2A", {0x4800}},
          {"Alt with an arrow has no code for bioskey(0)", "\x1b[1;3Aa", {0x1E61}},
          {"Shift-Tab", "\x1b[Z", {0x0F00}},
          {"the keypad in application mode",
           "\x1bOk\x1bOm\x1bOj\x1bOo\x1bOn\x1bOp\x1bOy",
           {0x4E2B, 0x4A2D, 0x372A, 0x352F, 0x532E, 0x5230, 0x4939}},
          {"the keypad's Enter, = and ,", "\x1bOM\x1bOX\x1bOl", {0x1C0D, 0x0D3D, 0x332C}},
          {"the keypad's 5 with Num Lock off types nothing", "\x1bOE\x1b[E\x1b[G", {}},
          {"rxvt: Ctrl forms", "\x1b[11^\x1b[21^\x1b[7^\x1b[5^", {0x5E00, 0x6700, 0x7700, 0x8400}},
          {"rxvt: Shift forms end in $, which takes nothing after it",
           "\x1b[23$\x1b[2$a",
           {0x8700, 0x5200, 0x1E61}},
          {"rxvt: Ctrl+Shift forms are Ctrl", "\x1b[8@\x1b[25^", {0x7500, 0x6000}},
          {"rxvt: Shift-arrows and Ctrl-arrows", "\x1b[a\x1bOd\x1bOc", {0x4800, 0x7300, 0x7400}},
          {"VT F13-F20 are Shift-F3..F10", "\x1b[25~\x1b[28~\x1b[34~", {0x5600, 0x5800, 0x5D00}},
          {"the Linux console's F1 and F5", "\x1b[[A\x1b[[E", {0x3B00, 0x3F00}},
          {"ESC [ [ and no key", "\x1b[[Za", {0x1E61}},
          {"VT numbers no key has", "\x1b[9~\x1b[16~\x1b[22~\x1b[99~a", {0x1E61}},
          {"unknown CSI skipped whole", "\x1b[1;5Ya", {0x1E61}},
          {"unknown SS3 skipped whole", "\x1bOZb", {0x3062}},
          {"a CSI with a private marker is no key", "\x1b[?1;2c\x1b[>1;5Pa", {0x1E61}},
          {"focus events and pasted brackets", "\x1b[I\x1b[O\x1b[200~a\x1b[201~", {0x1E61}},
          {"a byte no sequence holds ends it", "\x1b[1\x01", {0x1E01}},
      });
}

TEST(KeyDecoder, MouseReportsAreSkippedWhole) {
  check(host::KeyDecoder(),
        {
            // A click at column 11, row 5: the button and position bytes are printable.
            {"X10", "\x1b[M +%\x1b[M#+%a", {0x1E61}},
            {"X10 with bytes past 0x7F",
             "\x1b[M \xff\xff"
             "b",
             {0x3062}},
            {"SGR press and release", "\x1b[<0;11;5M\x1b[<0;11;5m+", {0x0D2B}},
            {"urxvt", "\x1b[32;11;5M-", {0x0C2D}},
        });
}

// ESC before a key that starts no sequence (the terminal's Meta sends ESC) is Alt with that key,
// never ESC: the BIOS's Alt code where the PC keyboard has one (Alt+Enter, Alt+Backspace, Alt+Tab
// and Alt+punctuation only on the enhanced keyboard), otherwise nothing.
TEST(KeyDecoder, EscBeforeAKeyIsAltNeverEsc) {
  check(host::KeyDecoder(),
        {
            {"Alt-letter", "\x1bx", {0x2D00}},
            {"Alt-upper-case letter is the same key", "\x1bX", {0x2D00}},
            {"Alt-n", "\x1bn", {0x3100}},
            {"Alt-digit",
             "\x1b"
             "1",
             {0x7800}},
            {"Alt+Enter", "\x1b\r", {0x1C00}},
            {"Alt+Backspace", "\x1b\x7f\x1b\b", {0x0E00, 0x0E00}},
            {"Alt+Tab", "\x1b\t", {0xA500}},
            {"Alt+Space is a space", "\x1b ", {0x3920}},
            {"Alt+. and Alt+/", "\x1b.\x1b/", {0x3400, 0x3500}},
            {"Alt+- and Alt+= on the top row", "\x1b-\x1b=", {0x8200, 0x8300}},
            {"Alt+! is Alt+1 (Shift does not count)", "\x1b!", {0x7800}},
            {"Alt-O", "\x1bO", {0x1800}},
            {"Alt+F1 (ESC before F1, as rxvt sends it)", "\x1b\x1b[11~", {0x6800}},
            {"Alt+Up has no code for bioskey(0)", "\x1b\x1b[Aa", {0x1E61}},
            {"Alt+a modified key has no code", "\x1b\x1b[11^\x1b\x1b[1;5Pa", {0x1E61}},
            {"Alt+Ctrl-A has no code",
             "\x1b\x01"
             "a",
             {0x1E61}},
            {"Alt+[ where nothing follows", "\x1b[", {}},
            {"ESC ESC is two ESCs", "\x1b\x1b", {0x011B, 0x011B}},
            {"ESC ESC and a letter: ESC, Alt-letter", "\x1b\x1bx", {0x011B, 0x2D00}},
            {"ESC alone after keys", "a\x1b", {0x1E61, 0x011B}},
        });
}

// Where a read ends: `taken` of the bytes are decoded, the rest waits for more; once the ESC
// delay has passed, everything is taken as it stands.
TEST(KeyDecoder, AnUnfinishedTailIsLeftForTheNextRead) {
  struct Tail {
    std::string bytes;
    std::size_t taken;
    Codes codes;        // of the bytes taken
    Codes after_delay;  // of all the bytes, taken as they stand
  };
  const host::KeyDecoder decoder(
      host::key_table({{"kf1", "\x1b[11~"}, {"kcbt", "\x1b\t"}, {"kslt", "\x1b#4"}}));
  const Tail cases[] = {
      {"a\x1b", 1, {0x1E61}, {0x1E61, 0x011B}},
      {"a\x1b[1;", 1, {0x1E61}, {0x1E61}},
      {"\x1b[", 0, {}, {}},
      {"\x1b[1", 0, {}, {}},
      {"\x1bO", 0, {}, {0x1800}},
      {"\x1bO5", 0, {}, {}},
      {"\x1b[11~\x1b[2", 5, {0x3B00}, {0x3B00}},
      {"\x1b\x1b", 0, {}, {0x011B, 0x011B}},
      {"\x1b\x1b[1", 0, {}, {}},
      {"\x1b\x1bO", 0, {}, {0x011B, 0x1800}},
      {"\x1b[M ", 0, {}, {}},
      {"\x1b[<0;11", 0, {}, {}},
      {"\x1b.", 2, {0x3400}, {0x3400}},
      {"\x1b\t", 2, {0x0F00}, {0x0F00}},       // the entry's Shift-Tab, not Alt+Tab
      {"\x1b\x1b#", 0, {}, {0x011B, 0x7A00}},  // Alt and the start of the entry's ESC # 4
  };
  for (const Tail& c : cases) {
    SCOPED_TRACE(c.bytes);
    Codes codes;
    EXPECT_EQ(decoder.decode(c.bytes, false, codes), c.taken);
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(decoded(decoder, c.bytes), c.after_delay);
  }
}

TEST(KeyDecoder, ACharacterCutByTheReadWaitsForItsLastBytes) {
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  const host::KeyDecoder decoder({}, true);
  Codes codes;
  EXPECT_EQ(decoder.decode("a\xe2\x95", false, codes), 1u);
  EXPECT_EQ(decoder.decode("\x1b\xc3", false, codes), 0u);  // Alt and a character to come
  EXPECT_EQ(codes, Codes{0x1E61});
  // After the delay, the bytes as they stand: U+00E2 is CP437's 0x83, U+0095 has none.
  EXPECT_EQ(decoded(decoder, "\xe2\x95"), Codes{0x0083});
  std::setlocale(LC_CTYPE, before.c_str());
}

// Keys as a terminal sends them, read in pieces cut anywhere (a read returns what has come): the
// codes are those of the keys, in order, however the bytes were cut.
TEST(KeyDecoder, KeysReadInRandomPiecesGiveTheirCodesInOrder) {
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  const host::KeyDecoder decoder(host::key_table({{"kcbt", "\x1b\t"}, {"kpADD", "\x1bOl"}}), true);
  const std::vector<Case> keys = {
      {"a", "a", {0x1E61}},
      {"Enter", "\r", {0x1C0D}},
      {"F1", "\x1bOP", {0x3B00}},
      {"Ctrl-F1", "\x1b[1;5P", {0x5E00}},
      {"Shift-F5", "\x1b[15;2~", {0x5800}},
      {"rxvt's Ctrl-Home", "\x1b[7^", {0x7700}},
      {"rxvt's Alt-F1", "\x1b\x1b[11~", {0x6800}},
      {"keypad - in application mode", "\x1bOm", {0x4A2D}},
      {"the entry's keypad +", "\x1bOl", {0x4E2B}},
      {"the entry's Shift-Tab", "\x1b\t", {0x0F00}},
      {"Alt-n", "\x1bn", {0x3100}},
      {"Alt-O", "\x1bO\x01", {0x1800, 0x1E01}},
      {"é", "\xc3\xa9", {0x0082}},
      {"box drawing", "\xe2\x95\x94", {0x00C9}},
      {"an SGR mouse report", "\x1b[<0;11;5M", {}},
      {"an X10 mouse report", "\x1b[M +%", {}},
      {"Ctrl-Z", "\x1a", {0x2C1A}},
  };
  std::mt19937 random(28);
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    Codes expected;
    const int count = 1 + static_cast<int>(random() % 40);
    for (int k = 0; k < count; ++k) {
      const Case& key = keys[random() % keys.size()];
      bytes += key.bytes;
      expected.insert(expected.end(), key.expected.begin(), key.expected.end());
    }
    Codes codes;
    std::string pending;
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = std::min<std::size_t>(1 + random() % 6, bytes.size() - at);
      pending += bytes.substr(at, n);
      at += n;
      pending.erase(0, decoder.decode(pending, false, codes));
    }
    decoder.decode(pending, true, codes);
    ASSERT_EQ(codes, expected) << "round " << round;
  }
  std::setlocale(LC_CTYPE, before.c_str());
}

// The entry's own strings come before the generic forms, a single control byte is a character
// whatever the entry binds it to, and strings that begin with no ESC are not keys.
TEST(KeyDecoder, TheEntryComesFirstButNeverForOneByte) {
  const host::KeyDecoder decoder({
      {"\x1bOP", host::KeyCodes::none()},                        // PuTTY's NumLock
      {"\x1bOl", host::KeyCodes::keypad('+')},                   // PuTTY's keypad +
      {"\x1a", host::KeyCodes::of(pc::Key::f5, pc::Mod::none)},  // kspd=^Z
      {"ab", host::KeyCodes::of(pc::Key::f6, pc::Mod::none)},    // no ESC: not a key
      {"\x1b[2~", host::KeyCodes::of(pc::Key::insert, pc::Mod::none)},
      {"\x1b[2~", host::KeyCodes::of(pc::Key::f7, pc::Mod::none)},  // the first of two wins
  });
  check(decoder, {
                     {"NumLock types nothing", "\x1bOPa", {0x1E61}},
                     {"keypad + by the entry", "\x1bOl", {0x4E2B}},
                     {"Ctrl-Z is 0x1A", "\x1a", {0x2C1A}},
                     {"text is text", "ab", {0x1E61, 0x3062}},
                     {"one string, two keys", "\x1b[2~", {0x5200}},
                     {"Alt before the entry's key", "\x1b\x1bOl", {}},
                 });
}

}  // namespace
