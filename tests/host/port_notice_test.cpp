// A port that is not there is told while dorva runs, at every size, without changing the DOS
// screen for good: in tmux, with port 2 left to its default device where the machine has none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/liveness/live_session.hpp"

namespace {

const std::string dorva = DORVA_EXE;
const std::string missing = "not wired";

class PortNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::filesystem::exists("/dev/ttyS1")) GTEST_SKIP() << "this machine has a /dev/ttyS1";
  }
  // The same screen with port 2 on a loopback: what the system draws, with nothing to tell.
  static std::string reference_screen(int cols, int rows) {
    live::Session s(dorva, {{"DORVA_COM1", "none"}, {"DORVA_COM2", "loopback"}}, cols, rows);
    EXPECT_TRUE(s.shows("[Port: 2]")) << s.screen();
    std::string screen;
    live::eventually([&] {
      const std::string now = s.screen();
      const bool steady = !now.empty() && now == screen;
      screen = now;
      return steady;
    });
    return screen;
  }
};

// 80 x 25 with no status line in terminfo (xterm-256color): over the bottom row for a few
// seconds, then every cell as the system drew it.
TEST_F(PortNotice, OverTheBottomRowThenGoneAt80x25) {
  const std::string expected = reference_screen(80, 25);
  live::Session s(dorva, {{"DORVA_COM1", "none"}}, 80, 25, "xterm-256color");
  ASSERT_TRUE(s.shows(missing, 2)) << s.screen();
  EXPECT_NE(s.row(24).find("COM2 (/dev/ttyS1)"), std::string::npos) << s.screen();
  EXPECT_TRUE(live::eventually([&] { return s.screen() == expected; }, 8))
      << "now:\n"
      << s.screen() << "\nexpected:\n"
      << expected;
}

// A terminal whose terminfo has a status line (tmux's: the pane title) gets the notice there,
// and the screen is the system's from the start.
TEST_F(PortNotice, InThePaneTitleWhereTheTerminalHasAStatusLine) {
  const std::string expected = reference_screen(80, 25);
  live::Session s(dorva, {{"DORVA_COM1", "none"}}, 80, 25, "tmux-256color");
  EXPECT_TRUE(live::eventually(
      [&] { return s.pane("#{pane_title}").find(missing) != std::string::npos; }, 2))
      << s.pane("#{pane_title}");
  EXPECT_TRUE(live::eventually([&] { return s.screen() == expected; }, 2)) << s.screen();
  EXPECT_EQ(s.screen().find(missing), std::string::npos);
}

// 80 x 24: the small terminal's hint row carries it.
TEST_F(PortNotice, OnTheHintRowAt80x24) {
  live::Session s(dorva, {{"DORVA_COM1", "none"}}, 80, 24, "xterm-256color");
  ASSERT_TRUE(s.shows(missing, 2)) << s.screen();
  EXPECT_NE(s.row(23).find(missing), std::string::npos) << s.screen();
}

}  // namespace
