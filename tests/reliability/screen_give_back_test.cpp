// The screen takes the terminal and gives it back through its own output, with termios for the
// modes; at the end what was typed and never read is thrown away (a paste after ESC never
// reaches the shell), and the program's closing text comes after the give-back.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/term/curses_screen.hpp"
#include "tests/reliability/captured_terminal.hpp"

namespace dorva::reliability {
namespace {

TEST(ScreenGiveBack, TakenAndGivenBackThroughItsOutputAndWhatWasNotReadThrownAway) {
  std::string taken, given_back;
  termios before{}, during{}, after{};
  int unread_during = 0, unread_after = 0;
  {
    CapturedTerminal terminal("xterm-256color", 25, 80);
    if (!terminal.ok()) GTEST_SKIP() << "no pty";
    tcgetattr(STDIN_FILENO, &before);
    {
      host::CursesScreen screen;
      taken = terminal.take();
      tcgetattr(STDIN_FILENO, &during);
      terminal.type("\x1b\x1b echo pasted > file\r");  // after the ESC that ends dorva
      // The pty hands input over a moment later.
      for (int i = 0; i < 500 && (unread_during = terminal.unread_input()) == 0; ++i) usleep(2000);
      screen.say_at_end("--... ...-- DORVA.exe terminated.\n");
    }
    given_back = terminal.take();
    tcgetattr(STDIN_FILENO, &after);
    unread_after = terminal.unread_input();
  }
  EXPECT_NE(taken.find("\x1b[?1049h"), std::string::npos) << "alternate screen";
  EXPECT_NE(taken.find("\x1b[?1h\x1b="), std::string::npos) << "keypad mode";
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw";
  EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_GT(unread_during, 0);
  EXPECT_EQ(unread_after, 0) << "typed and not read: left for the shell";
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  EXPECT_EQ(before.c_oflag, after.c_oflag);
  EXPECT_EQ(before.c_cflag, after.c_cflag);
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc), 0);
  const auto rmcup = given_back.find("\x1b[?1049l");
  const auto rmkx = given_back.find("\x1b[?1l\x1b>");
  const auto text = given_back.find("--... ...-- DORVA.exe terminated.\r\n");
  ASSERT_NE(rmcup, std::string::npos);
  ASSERT_NE(rmkx, std::string::npos);
  ASSERT_NE(text, std::string::npos);
  EXPECT_LT(rmcup, text);
  EXPECT_LT(rmkx, text);
}

}  // namespace
}  // namespace dorva::reliability
