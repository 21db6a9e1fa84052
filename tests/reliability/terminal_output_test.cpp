// The allowlist itself: what curses sends for the renderer passes, and each way a terminal can be
// made to answer, switch character sets or mis-count columns is caught. Without these the
// hostile-bytes scenarios could pass by accepting everything.
#include "tests/reliability/terminal_output.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <utility>
#include <vector>

namespace dorva::reliability {
namespace {

class Allowlist : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  }
};

TEST_F(Allowlist, PassesWhatCursesSendsForTheScreen) {
  const char* const allowed[] = {
      "\x1b[?1049h\x1b[22;0;0t",    // alternate screen (smcup)
      "\x1b[1;25r\x1b[H\x1b[2J",    // scroll region, home, clear
      "\x1b(B\x1b[m",               // sgr0
      "\x1b[38;5;15m\x1b[48;5;4m",  // 256-colour pair
      "\x1b[39;49m\x1b[97m\x1b[44m",
      "\x1b[?12l\x1b[?25h\x1b[?25l",  // cursor visibility
      "\x1b[?1h\x1b=\x1b[?1l\x1b>",   // keypad transmit
      "A\x1b[5b\x1b[12X\x1b[3S\x1b[2T\x1b[K\x1b[24d\x1b[7G\x1bM\r\n\x08\x07\t",
      "\xe2\x98\xba\xe2\x95\x94\xc3\xa9\xe2\x8c\x82",  // glyphs: U+263A, U+2554, é, U+2302
      "\x1b[?1049l\x1b[23;0;0t",                       // rmcup
  };
  for (const char* s : allowed) {
    const auto fault = first_disallowed(s);
    EXPECT_FALSE(fault.has_value()) << escaped(s) << ": " << (fault ? fault->what : "");
  }
}

TEST_F(Allowlist, CatchesWhatCouldReachTheTerminal) {
  struct Case {
    std::string bytes;
    std::size_t offset;  // where the fault starts
  };
  const Case refused[] = {
      {"ab\x1b]0;title\x07", 2},  // OSC
      {"\x1b]52;c;?\x07", 0},     // OSC 52 clipboard
      {"\x1bP$qm\x1b\\", 0},      // DCS (DECRQSS)
      {"\x1b_apc\x1b\\", 0},      // APC
      {"\x1b^pm\x1b\\", 0},       // PM
      {"\x1bXsos\x1b\\", 0},      // SOS
      {"x\x1b[6n", 1},            // cursor position report
      {"\x1b[21t", 0},            // title report
      {"\x1b[c", 0},              // primary DA
      {"\x1b[>c", 0},             // secondary DA
      {"\x1b[?1$p", 0},           // DECRQM
      {"\x1b[?2004h", 0},         // a mode the renderer never sets
      {"\x1b"
       "c",
       0},            // full reset
      {"\x1b(0", 0},  // line drawing set
      {"\x1bGQ", 0},  // unknown escape
      {"a\x0e", 1},   // SO
      {"\x0f", 0},    // SI
      {"\x7f", 0},    // DEL
      {"\x9b"
       "6n",
       0},                  // raw C1 CSI
      {"\x9d", 0},          // raw C1 OSC
      {"\xc2\x9b", 0},      // C1 CSI in UTF-8
      {"\xc0\x80", 0},      // overlong
      {"\xe2\x98", 0},      // truncated
      {"\x80", 0},          // lone continuation byte
      {"\xed\xa0\x80", 0},  // surrogate
      {"\xe4\xb8\x80", 0},  // U+4E00, two columns
      {"e\xcc\x81", 1},     // combining acute, no column
      {"\x1b[1;2", 0},      // CSI cut short
      {"ok\x1b", 2},        // ESC at the end
  };
  for (const Case& c : refused) {
    const auto fault = first_disallowed(c.bytes);
    ASSERT_TRUE(fault.has_value()) << escaped(c.bytes) << " passed";
    EXPECT_EQ(fault->offset, c.offset) << escaped(c.bytes) << ": " << fault->what;
  }
}

// dorva's own title, and the Meta modes it sets and gives back, are let through; a title with
// other text, or one that is not ended as dorva ends it, is not.
TEST_F(Allowlist, LetsThroughDorvasOwnTitleOnly) {
  const std::vector<std::string> own = {"dorva: COM2 loopback"};
  for (const char* s : {"\x1b]2;dorva: COM2 loopback\x07x", "\x1b]0;dorva: COM2 loopback\x07",
                        "\x1b[?1036s\x1b[?1039s\x1b[?1036h\x1b[?1039h\x1b[22;0t",
                        "\x1b[?1036l\x1b[?1039l\x1b[?1036r\x1b[?1039r\x1b[23;0t"}) {
    const auto fault = first_disallowed(s, own);
    EXPECT_FALSE(fault.has_value()) << escaped(s) << ": " << (fault ? fault->what : "");
  }
  struct Refused {
    const char* bytes;
    std::vector<std::string> own;
    std::size_t offset;
  };
  const Refused refused[] = {
      {"\x1b]2;dorva: COM2 loopback\x07", {}, 0},     // no title of its own given
      {"a\x1b]2;owned\x07", own, 1},                  // another title
      {"\x1b]2;dorva: COM2 loopback\x1b\\", own, 0},  // ended otherwise
      {"\x1b]2;dorva: COM2 loopbackX\x07", own, 0},   // more in it
      {"\x1b[?1049s", own, 0},                        // another mode saved
  };
  for (const Refused& r : refused) {
    const auto fault = first_disallowed(r.bytes, r.own);
    ASSERT_TRUE(fault.has_value()) << escaped(r.bytes) << " passed";
    EXPECT_EQ(fault->offset, r.offset) << escaped(r.bytes);
  }
}

}  // namespace
}  // namespace dorva::reliability
