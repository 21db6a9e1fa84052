// dorva-board while nobody is there, or a client that says nothing: no spin and no timer, so a
// second of it costs no CPU and (almost) no wake-ups, whatever the last client did; a signal
// still ends it at once.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/board/board_process.hpp"

namespace {

using namespace std::chrono_literals;

struct Usage {
  long cpu_ticks = 0;  // user + system, 100 a second: a spinning loop uses ~100 a second
  long wakes = 0;      // voluntary context switches: each sleep that ended
};

Usage usage(pid_t pid) {
  Usage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  std::size_t at = all.rfind(')');
  for (int field = 3; field <= 15 && at != std::string::npos; ++field) {
    at = all.find(' ', at + 1);
    if (field >= 14) u.cpu_ticks += std::stol(all.substr(at + 1));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("voluntary_ctxt_switches:")) u.wakes = std::stol(line.substr(24));
  return u;
}

int open_raw(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::cfsetspeed(&t, B19200);
  ::tcsetattr(fd, TCSANOW, &t);
  return fd;
}

TEST(BoardIdle, NoSpinAndNoTimerWhileNobodySpeaks) {
  struct Case {
    const char* what;
    std::function<int(const std::string&)> before;  // what happened; an fd still open, or -1
  };
  const Case cases[] = {
      {"never opened", [](const std::string&) { return -1; }},
      {"a client came and went",
       [](const std::string& pty) {
         const int fd = open_raw(pty);
         ::write(fd, "N", 1);
         char c;
         ::read(fd, &c, 1);
         ::close(fd);
         return -1;
       }},
      {"a client left echo on, an answer on its way",
       [](const std::string& pty) {
         const int fd = open_raw(pty);
         termios t{};
         ::tcgetattr(fd, &t);
         t.c_lflag |= ECHO;
         ::tcsetattr(fd, TCSANOW, &t);
         ::write(fd, "N", 1);
         ::close(fd);
         return -1;
       }},
      {"a client there, saying nothing", [](const std::string& pty) { return open_raw(pty); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dorva::test::BoardProcess board;
    const std::string pty = board.line(false).value_or("");
    ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << pty;
    const int held = c.before(pty);
    // What the client set going has gone out: 50 ms without a wake (a spin, which never
    // sleeps, is quiet too, and the CPU bound catches it).
    long last = usage(board.pid()).wakes;
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      std::this_thread::sleep_for(50ms);
      const long now = usage(board.pid()).wakes;
      if (now == last || std::chrono::steady_clock::now() > give_up) break;
      last = now;
    }
    const Usage start = usage(board.pid());
    std::this_thread::sleep_for(1s);  // the span measured
    const Usage end = usage(board.pid());
    EXPECT_LE(end.cpu_ticks - start.cpu_ticks, 5);
    EXPECT_LE(end.wakes - start.wakes, 5);
    const auto asked = std::chrono::steady_clock::now();
    board.signal(SIGTERM);
    EXPECT_EQ(board.wait_exit(5s), std::optional<int>(128 + SIGTERM));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    if (held >= 0) ::close(held);
  }
}

}  // namespace
