// Terminal entries as key strings, and keys as real terminals send them: for each terminal in
// terminal_fixtures/ (what it sent for each key, captured once under Xvfb by
// scripts/capture_keys), the bytes through the key decoder built from its TERM's entry must give
// the byte the PC's program sends on the line for that key (its key code: the character, or the
// scan code with bit 7 set; nothing for the keys only the enhanced keyboard's functions report).
#include "host/term/key_table.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/term/key_decoder.hpp"
#include "host/term/terminal_caps.hpp"

namespace {

using Codes = std::vector<std::uint16_t>;

std::optional<host::KeyDecoder> decoder_for(const std::string& term) {
  const auto caps = host::key_capabilities_for(term);
  if (!caps) return std::nullopt;
  return host::KeyDecoder(host::key_table(*caps), true);
}

Codes decoded(const host::KeyDecoder& decoder, const std::string& bytes) {
  Codes codes;
  decoder.decode(bytes, true, codes);
  return codes;
}

// Anchor rows of real entries, where a slip is likely.
TEST(KeyTable, RealEntriesWhereTheyDifferFromXterm) {
  struct Row {
    const char* term;
    const char* name;
    std::string bytes;
    Codes codes;
  };
  const Row rows[] = {
      {"rxvt-unicode", "kf13 is Shift-F3, not Shift-F1", "\x1b[25~", {0x5600}},
      {"rxvt-unicode", "kf20 is Shift-F10", "\x1b[34~", {0x5D00}},
      {"rxvt-unicode", "kf11 is F11", "\x1b[23~", {0x8500}},
      {"linux", "kf13 is Shift-F3 here too", "\x1b[25~", {0x5600}},
      {"linux", "F1 in the console's own form", "\x1b[[A", {0x3B00}},
      {"linux", "Shift-Tab is ESC Tab, not Alt+Tab", "\x1b\t", {0x0F00}},
      {"linux", "Ctrl-Z is 0x1A, not kspd", "\x1a", {0x2C1A}},
      {"putty", "Ctrl-Z is 0x1A, not kspd", "\x1a", {0x2C1A}},
      {"putty", "NumLock types nothing (xterm's F1)", "\x1bOP", {}},
      {"putty", "the keypad's + by the entry (xterm's keypad ,)", "\x1bOl", {0x4E2B}},
      {"putty", "the keypad's - (xterm's F4)", "\x1bOS", {0x4A2D}},
      {"xterm-256color", "kf13 is Shift-F1", "\x1b[1;2P", {0x5400}},
      {"xterm-256color", "a mouse report (kmous is only its start)", "\x1b[<0;3;4Ma", {0x1E61}},
      {"st-256color", "Ctrl-End, which the entry names only as ked", "\x1b[1;5F", {0x7500}},
      {"st-256color", "Shift-Tab, which the entry does not name", "\x1b[Z", {0x0F00}},
      {"screen", "xterm's Ctrl-F1 passed on", "\x1b[1;5P", {0x5E00}},
      {"screen", "the keypad's Enter with no kent", "\x1bOM", {0x1C0D}},
      {"vt220", "F13 is Shift-F3", "\x1b[25~", {0x5600}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.term) + ": " + r.name);
    const auto decoder = decoder_for(r.term);
    if (!decoder) {
      std::printf("TERM=%s: no terminfo entry installed\n", r.term);
      continue;
    }
    EXPECT_EQ(decoded(*decoder, r.bytes), r.codes);
  }
}

// The entry's key capabilities as terminfo has them: standard (kf63, kcbt) and extended (kUP5,
// kpADD), and nothing that is not a key.
TEST(KeyTable, EveryKeyCapabilityOfTheEntryStandardAndExtended) {
  const auto caps = host::key_capabilities_for("xterm-256color");
  ASSERT_TRUE(caps) << "no xterm-256color entry";
  std::map<std::string, std::string> by_name;
  for (const host::Capability& c : *caps) by_name[c.name] = c.value;
  EXPECT_EQ(by_name["kf63"], "\x1b[1;4R");
  EXPECT_EQ(by_name["kcbt"], "\x1b[Z");
  EXPECT_EQ(by_name["kUP5"], "\x1b[1;5A");
  EXPECT_EQ(by_name["kpADD"], "\x1bOk");
  for (const auto& [name, value] : by_name) EXPECT_EQ(name[0], 'k') << name;
  EXPECT_FALSE(host::key_capabilities_for("no-such-terminal-here"));
}

TEST(KeyTable, OnlyStringsTheGenericReadingGetsWrongAreKept) {
  const auto table = host::key_table({
      {"kf1", "\x1bOP"},      // read generically as F1: left out
      {"kf13", "\x1b[1;2P"},  // likewise Shift-F1
      {"kmous", "\x1b[M"},    // the start of a report: left to the generic reading
      {"kcbt", "\x1b\t"},     // no CSI or SS3: kept
      {"kpNUM", "\x1bOP"},    // a key with no code: kept, after F1 (the first with a code wins)
      {"kslt", "\x1b#4"},     // a key this keyboard lacks, in no CSI or SS3 shape: kept
      {"kfnd", "\x1b[1~"},    // a key this keyboard lacks in CSI shape: left out
      {"kbs", "\x7f"},        // one byte: a character
      {"smkx", "\x1b[?1h"},   // not a key
  });
  std::set<std::string> kept;
  for (const host::KeyString& k : table) kept.insert(k.bytes);
  EXPECT_EQ(kept, (std::set<std::string>{"\x1b\t", "\x1bOP", "\x1b#4"}));
}

// What the PC's program sends on the line for a key: its key code (getkey), or nothing for what
// bioskey(0) passes over.
std::vector<int> line_bytes(const Codes& codes) {
  std::vector<int> bytes;
  for (std::uint16_t c : codes) {
    if (pc::enhanced_only(c)) continue;
    bytes.push_back((c & 0xFF) != 0 ? (c & 0xFF) : ((c >> 8) | 0x80) & 0xFF);
  }
  return bytes;
}

// Each key of the matrix and its byte on the line (nullopt: nothing).
const std::map<std::string, std::optional<int>>& expected_bytes() {
  static const std::map<std::string, std::optional<int>> table = [] {
    std::map<std::string, std::optional<int>> t;
    for (int n = 1; n <= 10; ++n) {
      const std::string f = "F" + std::to_string(n);
      t[f] = 0xBA + n;
      t["shift+" + f] = 0xD3 + n;
      t["ctrl+" + f] = 0xDD + n;
      t["alt+" + f] = 0xE7 + n;
    }
    for (const char* m : {"", "shift+", "ctrl+", "alt+"})
      for (const char* f : {"F11", "F12"}) t[std::string(m) + f] = std::nullopt;
    const std::pair<const char*, int> cursor[] = {
        {"Up", 0xC8},  {"Down", 0xD0},  {"Left", 0xCB}, {"Right", 0xCD},  {"Home", 0xC7},
        {"End", 0xCF}, {"Prior", 0xC9}, {"Next", 0xD1}, {"Insert", 0xD2}, {"Delete", 0xD3},
    };
    for (const auto& [k, b] : cursor) {
      t[k] = b;
      t[std::string("shift+") + k] = b;  // Shift with a cursor key is the key
    }
    t["ctrl+Up"] = t["ctrl+Down"] = std::nullopt;  // only the enhanced keyboard's
    t["ctrl+Left"] = 0xF3;
    t["ctrl+Right"] = 0xF4;
    t["ctrl+Home"] = 0xF7;
    t["ctrl+End"] = 0xF5;
    t["ctrl+Prior"] = 0x84;
    t["ctrl+Next"] = 0xF6;
    t["alt+Up"] = t["alt+Left"] = std::nullopt;
    t["BackSpace"] = 0x08;
    t["Return"] = 0x0D;
    t["Tab"] = 0x09;
    t["shift+Tab"] = 0x8F;
    t["KP_Add"] = '+';
    t["KP_Subtract"] = '-';
    t["KP_Multiply"] = '*';
    t["KP_Divide"] = '/';
    t["KP_Enter"] = 0x0D;
    t["KP_Decimal"] = '.';
    for (int n = 0; n <= 9; ++n) t["KP_" + std::to_string(n)] = '0' + n;
    t["ctrl+z"] = 0x1A;
    t["ctrl+c"] = 0x03;
    t["ctrl+a"] = 0x01;
    t["ctrl+at"] = 0x83;  // Ctrl-@ is 0x0300: no character, scan code 3
    t["ctrl+bracketright"] = 0x1D;
    t["a"] = 'a';
    t["N"] = 'N';
    t["plus"] = '+';
    t["minus"] = '-';
    t["alt+n"] = t["alt+N"] = 0xB1;
    t["alt+space"] = ' ';
    t["alt+minus"] = 0x82;
    t["alt+equal"] = 0x83;
    t["alt+1"] = 0xF8;
    t["alt+x"] = 0xAD;
    for (const char* k : {"alt+Return", "alt+BackSpace", "alt+Tab", "alt+period"})
      t[k] = std::nullopt;
    t["eacute"] = 0x82;  // CP437's é
    for (const char* mode : {"X10", "SGR", "urxvt"})
      t["click (" + std::string(mode) + " reporting)"] = std::nullopt;
    return t;
  }();
  return table;
}

// Keys the test does not hold to one byte: Ctrl with Backspace and Enter, for which terminals
// send the plain key's byte, and the keypad's keys as xdotool names them with Num Lock off, which
// these terminals send as digits with Xvfb's Num Lock.
const std::set<std::string> unchecked = {
    "ctrl+BackSpace", "ctrl+Return", "KP_Home", "KP_Up",   "KP_Prior",  "KP_Left",   "KP_Begin",
    "KP_Right",       "KP_End",      "KP_Down", "KP_Next", "KP_Insert", "KP_Delete",
};

// A terminal's own: rxvt's Shift-F1 and Shift-F2 send F11's and F12's strings, so they are those
// keys, and its Ctrl with Shift-2 (xdotool's Ctrl-@) sends Ctrl-B; st sends Home's string for
// Ctrl-Home.
const std::map<std::string, std::map<std::string, std::optional<int>>> exceptions = {
    {"urxvt", {{"shift+F1", std::nullopt}, {"shift+F2", std::nullopt}, {"ctrl+at", 0x02}}},
    {"st", {{"ctrl+Home", 0xC7}}},
};

std::string unhex(const std::string& hex) {
  std::string bytes;
  std::istringstream in(hex);
  std::string b;
  while (in >> b) bytes += static_cast<char>(std::stoi(b, nullptr, 16));
  return bytes;
}

class TerminalFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(TerminalFixture, EveryKeyReachesTheLineAsThePcsCode) {
  const std::string name = GetParam();
  std::ifstream file(std::string(FIXTURES_DIR) + "/" + name + ".txt");
  ASSERT_TRUE(file) << name;
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  std::optional<host::KeyDecoder> decoder;
  std::string term;
  std::string kept_by_terminal;
  int keys = 0;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("# TERM=")) {
      term = line.substr(7);
      decoder = decoder_for(term);
      if (!decoder) GTEST_SKIP() << "TERM=" << term << ": no terminfo entry installed";
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    ASSERT_TRUE(decoder) << "no TERM line before the keys";
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string key = line.substr(0, tab);
    const std::string bytes = unhex(line.substr(tab + 1));
    if (unchecked.count(key) != 0) continue;
    if (bytes.empty()) {
      kept_by_terminal += " " + key;  // the terminal's own (scrolling, full screen)
      continue;
    }
    std::optional<int> expected;
    if (auto e = exceptions.find(name); e != exceptions.end() && e->second.count(key) != 0) {
      expected = e->second.at(key);
    } else {
      const auto it = expected_bytes().find(key);
      ASSERT_NE(it, expected_bytes().end()) << "no expected byte for " << key;
      expected = it->second;
    }
    SCOPED_TRACE(name + " (TERM=" + term + ") " + key + ": " + line.substr(tab + 1));
    const std::vector<int> want = expected ? std::vector<int>{*expected} : std::vector<int>{};
    EXPECT_EQ(line_bytes(decoded(*decoder, bytes)), want);
    ++keys;
  }
  EXPECT_GT(keys, 100) << "the fixture holds too few keys";
  if (!kept_by_terminal.empty())
    std::printf("%s sends nothing for:%s\n", name.c_str(), kept_by_terminal.c_str());
  std::setlocale(LC_CTYPE, before.c_str());
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalFixture,
                         ::testing::Values("xterm", "urxvt", "st", "kitty", "sakura", "tmux",
                                           "screen"));

}  // namespace
