// Keys as real terminals send them: for each terminal type, the live demo runs on a pty of its own
// with that TERM, and the test plays the terminal on the master, writing each key's terminfo
// string one byte at a time with a few milliseconds between bytes (well inside the ESC delay, as
// a slow link or a busy terminal delivers them). The demo must show the key's BIOS code, and
// nothing else, for every key the entry defines (F11 and F12, which its bioskey(0) never
// returns, must leave no trace), and for Alt with keys that start no sequence (ESC then the key);
// a lone ESC must end it (the demo's ESC) soon after the ESC delay. A terminal type whose
// terminfo entry is not installed is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/term/key_decoder.hpp"
#include "pc/keys.hpp"
#include "process_fixture.hpp"

// Last: term.h defines many short macros.
#include <curses.h>
#include <term.h>
#undef tab  // terminfo's tab capability, not pc::Key::tab

namespace {

using namespace std::chrono_literals;

struct KeyCap {
  const char* cap;   // terminfo capability
  const char* name;  // for messages
  pc::Key key;
  pc::Mod mod;
};

constexpr KeyCap key_caps[] = {
    {"kf1", "F1", pc::Key::f1, pc::Mod::none},
    {"kf2", "F2", pc::Key::f2, pc::Mod::none},
    {"kf3", "F3", pc::Key::f3, pc::Mod::none},
    {"kf4", "F4", pc::Key::f4, pc::Mod::none},
    {"kf5", "F5", pc::Key::f5, pc::Mod::none},
    {"kf6", "F6", pc::Key::f6, pc::Mod::none},
    {"kf7", "F7", pc::Key::f7, pc::Mod::none},
    {"kf8", "F8", pc::Key::f8, pc::Mod::none},
    {"kf9", "F9", pc::Key::f9, pc::Mod::none},
    {"kf10", "F10", pc::Key::f10, pc::Mod::none},
    {"kf11", "F11", pc::Key::f11, pc::Mod::none},
    {"kf12", "F12", pc::Key::f12, pc::Mod::none},
    {"kcuu1", "Up", pc::Key::up, pc::Mod::none},
    {"kcud1", "Down", pc::Key::down, pc::Mod::none},
    {"kcub1", "Left", pc::Key::left, pc::Mod::none},
    {"kcuf1", "Right", pc::Key::right, pc::Mod::none},
    {"khome", "Home", pc::Key::home, pc::Mod::none},
    {"kend", "End", pc::Key::end, pc::Mod::none},
    {"kpp", "PgUp", pc::Key::page_up, pc::Mod::none},
    {"knp", "PgDn", pc::Key::page_down, pc::Mod::none},
    {"kich1", "Ins", pc::Key::insert, pc::Mod::none},
    {"kdch1", "Del", pc::Key::del, pc::Mod::none},
    {"kf25", "Ctrl-F1", pc::Key::f1, pc::Mod::ctrl},  // xterm's numbering of Ctrl-F1
    {"kcbt", "Shift-Tab", pc::Key::tab, pc::Mod::shift},
    {"kbs", "Backspace", pc::Key::backspace, pc::Mod::none},
};
constexpr std::size_t backspace_cap = std::size(key_caps) - 1;

// Alt with a key that starts no sequence, as a terminal whose meta key sends ESC gives it: the
// BIOS's Alt code, or (nullopt) nothing where only the enhanced keyboard has one; never ESC,
// which would end the demo. Alt+Backspace is ESC and the entry's kbs.
struct AltKey {
  const char* name;
  const char* after_esc;  // nullptr: the entry's Backspace
  std::optional<std::uint16_t> code;
};

constexpr AltKey alt_keys[] = {
    {"Alt+Enter", "\r", std::nullopt}, {"Alt+Backspace", nullptr, std::nullopt},
    {"Alt+Tab", "\t", std::nullopt},   {"Alt+Space", " ", 0x3920},
    {"Alt+.", ".", std::nullopt},      {"Alt+/", "/", std::nullopt},
    {"Alt+- (top row)", "-", 0x8200},  {"Alt+n", "n", 0x3100},
};

// Sequences a terminal sends that its entry does not name: shown as `code`, or (nullopt) skipped
// whole without a trace, even split at every byte.
struct Unnamed {
  const char* term;
  const char* name;
  const char* bytes;
  std::optional<std::uint16_t> code;
};

const Unnamed unnamed[] = {
    {"rxvt-unicode", "rxvt's Ctrl-F1", "\x1b[11^", 0x5E00},
    {"rxvt-unicode", "rxvt's Ctrl-F10", "\x1b[21^", 0x6700},
    {"rxvt-unicode", "rxvt's Ctrl-Home", "\x1b[7^", 0x7700},
    {"rxvt-unicode", "rxvt's Alt-F1", "\x1b\x1b[11~", 0x6800},
    {"rxvt-unicode", "rxvt's Alt-Ctrl-F1", "\x1b\x1b[11^", std::nullopt},
    {"rxvt-unicode", "rxvt's Alt-Up", "\x1b\x1b[A", std::nullopt},
    {"rxvt-unicode", "rxvt's Shift-F5 (its kf15)", "\x1b[28~", 0x5800},
    {"screen", "xterm's Ctrl-F1 passed on", "\x1b[1;5P", 0x5E00},
    {"screen", "the keypad's + in application mode", "\x1bOk", 0x4E2B},
    {"screen", "the keypad's Enter, which the entry does not name", "\x1bOM", 0x1C0D},
    {"vt220", "xterm's Ctrl-F1", "\x1b[1;5P", 0x5E00},
    {"linux", "Ctrl-Z, which the entry names kspd", "\x1a", 0x2C1A},
    {"xterm-256color", "the keypad's - in application mode", "\x1bOm", 0x4A2D},
    {"xterm-256color", "an SGR mouse report", "\x1b[<0;11;5M\x1b[<0;11;5m", std::nullopt},
    {"xterm-256color", "an X10 mouse report", "\x1b[M +%", std::nullopt},
};

// The entry's strings for key_caps, in the same order (nullopt: not defined); nullopt for the
// whole when the entry is not installed.
std::optional<std::vector<std::optional<std::string>>> terminfo_strings(const std::string& term) {
  int status = 0;
  if (setupterm(term.c_str(), STDERR_FILENO, &status) != OK || status != 1) return std::nullopt;
  std::vector<std::optional<std::string>> strings;
  for (const KeyCap& k : key_caps) {
    const char* s = tigetstr(k.cap);
    if (s == nullptr || s == reinterpret_cast<const char*>(-1) || *s == '\0')
      strings.emplace_back();
    else
      strings.emplace_back(s);
  }
  del_curterm(cur_term);
  return strings;
}

// What a terminal would show of the program's output: escape sequences and controls left out.
std::string visible_text(const std::string& out) {
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == 0x1B && i + 1 < out.size()) {
      const char next = out[++i];
      if (next == '[') {  // CSI: parameters, then a final byte 0x40-0x7E
        while (i + 1 < out.size() && (out[i + 1] < 0x40 || out[i + 1] > 0x7E)) ++i;
        ++i;
      } else if (next == ']') {  // OSC: up to BEL or ESC backslash
        while (i + 1 < out.size() && out[i + 1] != '\a' && out[i + 1] != 0x1B) ++i;
        ++i;
        if (i < out.size() && out[i] == 0x1B) ++i;
      } else if (next == '(' || next == ')' || next == '#') {
        ++i;  // character set designation: one more byte
      }
      continue;
    }
    if (c >= 0x20 && c != 0x7F) text += static_cast<char>(c);
  }
  return text;
}

std::string without_blanks(std::string s) {
  std::erase(s, ' ');
  return s;
}

std::string hex4(std::uint16_t code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", code);
  return buf;
}

// Reads the demo's output until `done` holds for what it showed after `mark`, or `seconds` pass.
template <class Done>
bool shows_after(probe::Child& demo, std::size_t mark, Done done, double seconds = 2) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done(visible_text(demo.output().substr(mark)))) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    demo.read_until("\x01 never printed", 0.001);  // returns as soon as output arrives
  }
}

// One byte per write, a few milliseconds apart: every boundary of the sequence is a read boundary.
void type_split(probe::Child& demo, const std::string& bytes) {
  for (char b : bytes) {
    demo.send(std::string(1, b));
    std::this_thread::sleep_for(4ms);
  }
}

class TerminalKeys : public ::testing::TestWithParam<const char*> {};

TEST_P(TerminalKeys, SplitSequencesDecodeAndLoneEscResolves) {
  const std::string term = GetParam();
  const auto strings = terminfo_strings(term);
  if (!strings)
    GTEST_SKIP() << "TERM=" << term << ": no terminfo entry installed (ncurses-term has it)";

  probe::Child demo(DEMO_EXE, {}, {{"TERM", term}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}});
  ASSERT_TRUE(demo.read_until("DEMO status row")) << demo.output();
  // The window is drawn in full before the demo waits for a key.
  ASSERT_TRUE(demo.read_until("yellow")) << demo.output();
  demo.read_until("\x01 never printed", 0.2);

  std::string undefined;
  for (std::size_t i = 0; i < std::size(key_caps); ++i) {
    const KeyCap& k = key_caps[i];
    if (!(*strings)[i]) {
      undefined += std::string(" ") + k.cap;
      continue;
    }
    const auto code = pc::bios_code(k.key, k.mod);
    ASSERT_TRUE(code) << k.name;
    const std::string expected = hex4(*code);
    SCOPED_TRACE(term + " " + k.name + " (" + k.cap + ") expecting " + expected);
    const std::size_t mark = demo.output().size();
    type_split(demo, *(*strings)[i]);
    if (pc::enhanced_only(*code)) {
      // F11 and F12 reach only the enhanced BIOS functions; the demo's bioskey(0) passes over
      // them. They must vanish whole: any byte of theirs typed as text would show (and an ESC
      // would end the demo), and the next key shows that the input stayed in step.
      demo.read_until("\x01 never printed", 0.15);
      EXPECT_EQ(without_blanks(visible_text(demo.output().substr(mark))), "");
      continue;
    }
    EXPECT_TRUE(shows_after(demo, mark,
                            [&](const std::string& shown) {
                              return without_blanks(shown).find(expected) != std::string::npos;
                            }))
        << "shown: [" << visible_text(demo.output().substr(mark)) << "]";
    // Nothing else: a sequence taken apart would show other codes (or end the demo as ESC).
    demo.read_until("\x01 never printed", 0.05);
    EXPECT_EQ(without_blanks(visible_text(demo.output().substr(mark))), expected);
  }
  for (const Unnamed& u : unnamed) {
    if (term != u.term) continue;
    SCOPED_TRACE(term + " " + u.name);
    const std::size_t mark = demo.output().size();
    type_split(demo, u.bytes);
    const std::string expected = u.code ? hex4(*u.code) : "";
    if (u.code) {
      EXPECT_TRUE(shows_after(demo, mark, [&](const std::string& shown) {
        return without_blanks(shown).find(expected) != std::string::npos;
      }));
    }
    demo.read_until("\x01 never printed", 0.15);
    EXPECT_EQ(without_blanks(visible_text(demo.output().substr(mark))), expected);
  }
  for (const AltKey& a : alt_keys) {
    const std::string after =
        a.after_esc != nullptr ? a.after_esc : (*strings)[backspace_cap].value_or("\x7f");
    // A key the entry names by these bytes is that key (the Linux console's Shift-Tab is ESC Tab).
    if (std::find(strings->begin(), strings->end(), "\x1b" + after) != strings->end()) continue;
    SCOPED_TRACE(term + " " + a.name);
    const std::size_t mark = demo.output().size();
    type_split(demo, "\x1b" + after);
    const std::string expected = a.code ? hex4(*a.code) : "";
    if (a.code) {
      EXPECT_TRUE(shows_after(demo, mark, [&](const std::string& shown) {
        return without_blanks(shown).find(expected) != std::string::npos;
      }));
    }
    demo.read_until("\x01 never printed", 0.15);
    EXPECT_EQ(without_blanks(visible_text(demo.output().substr(mark))), expected);
  }
  if (!undefined.empty()) std::printf("TERM=%s defines no%s\n", term.c_str(), undefined.c_str());

  // A lone ESC ends the demo once curses has waited its ESC delay for more.
  const std::size_t mark = demo.output().size();
  const auto start = std::chrono::steady_clock::now();
  demo.send("\x1b");
  ASSERT_TRUE(shows_after(
      demo, mark,
      [](const std::string& shown) { return shown.find("closed") != std::string::npos; }, 5))
      << demo.output().substr(mark);
  const auto elapsed =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
  std::printf("TERM=%s: lone ESC shown as ESC after %.1f ms\n", term.c_str(), elapsed.count());
  EXPECT_LT(elapsed.count(), 500.0);
  EXPECT_EQ(demo.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalKeys,
                         ::testing::Values("xterm-256color", "tmux-256color", "screen", "linux",
                                           "rxvt-unicode", "vt220"),
                         [](const auto& param_info) {
                           std::string name = param_info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
