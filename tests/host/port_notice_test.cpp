// What the host tells the user while dorva runs (a port not there, a log that failed) is on the
// screen at every size, without changing the DOS screen for good; where terminfo names a status
// line (tmux's pane title) it is there too, after the port in use. In tmux, with port 2 left to
// its default device where the machine has none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/liveness/live_session.hpp"

namespace {

const std::string dorva = DORVA_EXE;
const std::string missing = "port not connected";
const std::string size_said = "dorva needs 80 x 25; this terminal is 80 x 24";

// The system's screen once it stands still.
std::string steady_screen(const live::Session& s) {
  std::string screen;
  live::eventually([&] {
    const std::string now = s.screen();
    const bool steady = !now.empty() && now == screen;
    screen = now;
    return steady;
  });
  return screen;
}

std::vector<std::string> rows_of(const std::string& screen) {
  std::vector<std::string> rows;
  std::size_t at = 0;
  for (std::size_t end; (end = screen.find('\n', at)) != std::string::npos; at = end + 1)
    rows.push_back(screen.substr(at, end - at));
  return rows;
}

class PortNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::filesystem::exists("/dev/ttyS1")) GTEST_SKIP() << "this machine has a /dev/ttyS1";
  }
  // The same screen with port 2 on a loopback: what the system draws, with nothing to tell.
  static std::string reference_screen(int cols, int rows) {
    live::Session s(dorva, {{"DORVA_COM1", "none"}, {"DORVA_COM2", "loopback"}}, cols, rows);
    EXPECT_TRUE(s.shows("[Port: 2]")) << s.screen();
    return steady_screen(s);
  }
};

// 80 x 25 with no status line in terminfo (xterm-256color): over the bottom row for a few
// seconds, then every cell as the system drew it; a key typed to the port tells it again.
TEST_F(PortNotice, OverTheBottomRowThenGoneAndAgainAtEachKeyAt80x25) {
  const std::string expected = reference_screen(80, 25);
  live::Session s(dorva, {{"DORVA_COM1", "none"}}, 80, 25, "xterm-256color");
  ASSERT_TRUE(s.shows(missing, 2)) << s.screen();
  EXPECT_NE(s.row(24).find("COM2 (/dev/ttyS1)"), std::string::npos) << s.screen();
  ASSERT_TRUE(live::eventually([&] { return s.screen() == expected; }, 8))
      << "now:\n"
      << s.screen() << "\nexpected:\n"
      << expected;
  for (int key = 0; key < 2; ++key) {
    SCOPED_TRACE(key);
    s.keys("x", true);
    EXPECT_TRUE(s.shows(missing, 2)) << s.screen();
    EXPECT_NE(s.row(24).find("COM2 (/dev/ttyS1)"), std::string::npos) << s.screen();
    EXPECT_TRUE(live::eventually([&] { return s.screen() == expected; }, 8)) << s.screen();
  }
}

// A terminal whose terminfo has a status line (tmux's: the pane title): the title names the port
// in use and what stands behind it, with the notice after it; the screen shows the notice too,
// for a few seconds.
TEST_F(PortNotice, OnTheScreenAndInThePaneTitleWhereTheTerminalHasAStatusLine) {
  const std::string expected = reference_screen(80, 25);
  live::Session s(dorva, {{"DORVA_COM1", "none"}}, 80, 25, "tmux-256color");
  EXPECT_TRUE(live::eventually(
      [&] {
        const std::string title = s.pane("#{pane_title}");
        return title.rfind("dorva: COM2 /dev/ttyS1", 0) == 0 &&
               title.find(missing) != std::string::npos;
      },
      2))
      << s.pane("#{pane_title}");
  EXPECT_TRUE(s.shows(missing, 2)) << s.screen();
  EXPECT_TRUE(live::eventually([&] { return s.screen() == expected; }, 8)) << s.screen();
}

// The title follows the port in use, F3 and back.
TEST_F(PortNotice, TheTitleNamesThePortInUseAndChangesWithF3) {
  live::Session s(dorva, {{"DORVA_COM1", "sim"}, {"DORVA_COM2", "loopback"}}, 80, 25,
                  "tmux-256color");
  const auto title_is = [&](const std::string& title) {
    return live::eventually([&] { return s.pane("#{pane_title}") == title; }, 3);
  };
  EXPECT_TRUE(title_is("dorva: COM2 loopback")) << s.pane("#{pane_title}");
  s.keys("F3");
  EXPECT_TRUE(title_is("dorva: COM1 simulated board")) << s.pane("#{pane_title}");
  s.keys("F3");
  EXPECT_TRUE(title_is("dorva: COM2 loopback")) << s.pane("#{pane_title}");
}

// 80 x 24: the size needed is said for a few seconds; then 24 of the console's 25 rows, the
// status row and the work window's rows down to the cursor's; a notice over the bottom row for a
// few seconds, as at 80 x 25.
TEST_F(PortNotice, At80x24TheSizeOnceThenTwentyFourRowsOfTheConsole) {
  const std::vector<std::string> full = rows_of(reference_screen(80, 25));
  ASSERT_EQ(full.size(), 25u);
  {
    live::Session s(dorva, {{"DORVA_COM1", "none"}, {"DORVA_COM2", "loopback"}}, 80, 24);
    ASSERT_TRUE(s.shows(size_said, 2)) << s.screen();
    EXPECT_NE(s.row(23).find(size_said), std::string::npos) << s.screen();
    // The cursor stands in the work window's upper part: its rows from the top are shown.
    std::vector<std::string> expected(full.begin(), full.begin() + 24);
    EXPECT_TRUE(live::eventually([&] { return s.rows() == expected; }, 8)) << s.screen();
  }
  live::Session s(dorva, {{"DORVA_COM1", "none"}}, 80, 24);
  ASSERT_TRUE(s.shows(missing, 2)) << s.screen();
  EXPECT_NE(s.screen().find("COM2 (/dev/ttyS1)"), std::string::npos) << s.screen();
  EXPECT_TRUE(live::eventually(
      [&] {
        const std::string now = s.screen();
        return now.find(missing) == std::string::npos && now.find(size_said) == std::string::npos;
      },
      8))
      << s.screen();
  s.keys("x", true);
  EXPECT_TRUE(s.shows(missing, 2)) << s.screen();
}

// 40 x 10: the notice and the size needed are broken to the width, each whole on the screen.
TEST_F(PortNotice, At40x10EveryNoticeFitsTheWidth) {
  live::Session s(dorva, {{"DORVA_COM1", "none"}}, 40, 10);
  ASSERT_TRUE(s.shows("[Port: 2]", 2)) << s.screen();
  std::string words;
  EXPECT_TRUE(live::eventually(
      [&] {
        words.clear();
        for (const std::string& row : s.rows()) words += row + " ";
        return words.find(missing) != std::string::npos &&
               words.find("this terminal is 40 x 10") != std::string::npos;
      },
      3))
      << s.screen();
  for (const std::string& row : s.rows()) EXPECT_LE(row.size(), 40u) << s.screen();
}

// A log that fails (a full disk: /dev/full) is told when it fails, with nothing more typed.
TEST_F(PortNotice, ALogThatFailsIsToldAtOnce) {
  live::Session s(dorva + "' '--log' '/dev/full",
                  {{"DORVA_COM1", "none"}, {"DORVA_COM2", "loopback"}}, 80, 25);
  ASSERT_TRUE(s.shows("[Port: 2]", 2)) << s.screen();
  s.keys("x", true);  // comes back through the loopback, into the log
  EXPECT_TRUE(s.shows("log /dev/full: No space left on device", 4)) << s.screen();
}

}  // namespace
