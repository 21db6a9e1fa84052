// dorva on a terminal that stops reading (a stalled ssh session, a paused client: a pty master
// nobody reads), with a frame left waiting for it. A notice then (the log deleted under it) must
// cost no CPU, and SIGTERM, SIGINT and SIGTSTP must still be obeyed at once: the end gives the
// device and its lock back and its settings as found, and a stop stops. And dorva stopped and
// continued as a shell's job: in the background it leaves the terminal to the shell, brought back
// it takes the terminal again and draws it whole.
//
// dorva runs as a shell runs a job: in a process group of its own, in the terminal's foreground,
// under a parent in the same session that only waits for it (a group without one ignores
// SIGTSTP) and moves the foreground to itself on SIGUSR1 and back to the job on SIGUSR2, as a
// shell does for `bg` and `fg`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/ports/uucp_lock.hpp"
#include "tests/host/pty_fixture.hpp"
#include "tests/liveness/live_session.hpp"
#include "tests/support/process_text.hpp"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Polls `condition` every 10 ms; false when it has not held within `limit`.
template <class Condition>
bool within(std::chrono::milliseconds limit, Condition condition) {
  const auto end = steady::now() + limit;
  while (!condition()) {
    if (steady::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

pid_t g_job = -1;  // in the parent on the pty: the job it runs

class JobTerminal {
 public:
  explicit JobTerminal(std::vector<std::string> args) {
    winsize size{25, 80, 0, 0};
    parent_ = forkpty(&master_, nullptr, nullptr, &size);
    if (parent_ == 0) {
      std::signal(SIGTTOU, SIG_IGN);  // the parent moves the foreground from the background
      g_job = fork();
      if (g_job == 0) {
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        std::signal(SIGTTOU, SIG_DFL);
        setenv("TERM", "xterm-256color", 1);
        setenv("DORVA_COM1", "none", 1);
        std::vector<char*> argv{const_cast<char*>(DORVA_EXE)};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(DORVA_EXE, argv.data());
        _exit(127);
      }
      std::signal(SIGUSR1, [](int) { tcsetpgrp(STDIN_FILENO, getpgrp()); });
      std::signal(SIGUSR2, [](int) { tcsetpgrp(STDIN_FILENO, g_job); });
      int status = 0;
      while (waitpid(g_job, &status, 0) < 0 && errno == EINTR) {
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    within(5s, [&] {
      const std::string children = dorva::test::read_file(
          "/proc/" + std::to_string(parent_) + "/task/" + std::to_string(parent_) + "/children");
      dorva_ = children.empty() ? -1 : static_cast<pid_t>(std::stol(children));
      return dorva_ > 0;
    });
  }
  ~JobTerminal() {
    if (dorva_ > 0) kill(dorva_, SIGKILL);
    if (parent_ > 0) {
      kill(parent_, SIGKILL);
      waitpid(parent_, nullptr, 0);
    }
    close(master_);
  }
  JobTerminal(const JobTerminal&) = delete;
  JobTerminal& operator=(const JobTerminal&) = delete;

  pid_t dorva() const { return dorva_; }
  // Reads the terminal until `text` has come; the terminal still reads meanwhile.
  bool read_until(const std::string& text, std::chrono::milliseconds limit = 5s) {
    return within(limit, [&] {
      char buf[4096];
      for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;)
        seen_.append(buf, static_cast<std::size_t>(n));
      return seen_.find(text) != std::string::npos;
    });
  }
  // What came since `mark` (an offset into everything read so far).
  std::size_t mark() const { return seen_.size(); }
  std::string since(std::size_t mark) const { return seen_.substr(mark); }
  // The parent takes the terminal's foreground (as a shell at `bg`), or gives it to dorva (`fg`).
  // True once the pty says so (the master sees the terminal's foreground group).
  bool to_background() const {
    kill(parent_, SIGUSR1);
    return within(2s, [&] { return tcgetpgrp(master_) == parent_; });
  }
  bool to_foreground() const {
    kill(parent_, SIGUSR2);
    return within(2s, [&] { return tcgetpgrp(master_) == dorva_; });
  }
  void type(const std::string& keys) const {
    [[maybe_unused]] const auto n = write(master_, keys.data(), keys.size());
  }
  // dorva's end: its exit status as its parent saw it, or nothing within `limit`.
  bool ended_within(std::chrono::milliseconds limit) {
    return within(limit, [&] {
      int status = 0;
      if (waitpid(parent_, &status, WNOHANG) != parent_) return false;
      parent_ = -1;
      dorva_ = -1;
      return true;
    });
  }

 private:
  int master_ = -1;
  pid_t parent_ = -1;
  pid_t dorva_ = -1;
  std::string seen_;
};

struct Scenario {
  const char* name;
  int signal;
};

class StalledTerminalTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(StalledTerminalTest, ANoticeCostsNoCpuAndTheSignalIsObeyedAtOnce) {
  probe::PtyPair line;
  ASSERT_TRUE(line.ok());
  termios before{};
  ASSERT_EQ(tcgetattr(line.master(), &before), 0);
  char log_name[] = "/tmp/dorva-stall-log-XXXXXX";
  const int log_fd = mkstemp(log_name);
  ASSERT_GE(log_fd, 0);
  close(log_fd);

  JobTerminal term({"--log", log_name, line.path()});
  ASSERT_GT(term.dorva(), 0);
  ASSERT_TRUE(term.read_until("[Port: 2]"));
  const std::string lock_dir = host::UucpLock::default_directories().front();
  const std::string lock = lock_dir + "/" + host::UucpLock::lock_name(line.path());
  const bool locking = access(lock_dir.c_str(), W_OK) == 0;
  if (locking) {
    EXPECT_EQ(host::UucpLock::live_owner(lock), term.dorva());
  }

  // The line at 115200 bit/s, then the terminal stops reading, and six seconds of bytes from
  // 0x80 up come in: each shown as a glyph of three bytes of UTF-8, some 30 KB a second for the
  // terminal, far more than the pty's buffers hold (some 70 KiB). The frames stay valid (no
  // resize, which would draw everything again), so the last one waits for the terminal.
  term.type("\x1bOQ");  // F2
  ASSERT_TRUE(term.read_until("Enter baudrate:"));
  term.type("115200\r");
  ASSERT_TRUE(term.read_until("Baudrate selected 115200"));
  std::string flood(4096, '\0');
  for (std::size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<char>(0x80 + i % 0x80);
  fcntl(line.master(), F_SETFL, fcntl(line.master(), F_GETFL) | O_NONBLOCK);
  for (const auto end = steady::now() + 6s; steady::now() < end;) {
    [[maybe_unused]] const auto n = write(line.master(), flood.data(), flood.size());
    std::this_thread::sleep_for(10ms);  // the far end's pace, well above the line's
  }
  // The notice: the log deleted under dorva, found at its next flush (within a second) of what
  // is still coming in from the line's buffers.
  ASSERT_EQ(unlink(log_name), 0);
  const long ticks_before = live::ProcessView{term.dorva()}.cpu_ticks();
  const auto window = 4s;
  std::this_thread::sleep_for(window);  // the span measured, the notice within it
  const long used = live::ProcessView{term.dorva()}.cpu_ticks() - ticks_before;
  std::printf("CPU over the stall: %ld ticks in 4 s\n", used);
  // What is still in the line's buffers is taken meanwhile; under the sanitizers that work costs
  // two or three times as much. A loop that spins costs some 400 either way.
#ifdef __SANITIZE_ADDRESS__
  const long bound = 60;
#else
  const long bound = 20;
#endif
  EXPECT_LE(used, bound) << "ticks of CPU in 4 s of a stalled terminal (a spinning loop: ~400)";

  const Scenario& s = GetParam();
  ASSERT_EQ(kill(term.dorva(), s.signal), 0);
  if (s.signal == SIGTSTP) {
    EXPECT_TRUE(within(1s, [&] { return live::ProcessView{term.dorva()}.state() == 'T'; }))
        << "not stopped within a second: state " << live::ProcessView{term.dorva()}.state();
    ASSERT_EQ(kill(term.dorva(), SIGTERM), 0);  // ends once continued
    ASSERT_EQ(kill(term.dorva(), SIGCONT), 0);
  }
  EXPECT_TRUE(term.ended_within(1s)) << "still running a second after the signal";
  termios after{};
  ASSERT_EQ(tcgetattr(line.master(), &after), 0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the device's settings";
  if (locking) {
    EXPECT_NE(access(lock.c_str(), F_OK), 0) << lock << " left behind";
  }
}

// SIGSTOP, then SIGCONT with the shell in the foreground: dorva leaves the terminal to it (out
// of the alternate screen and of keypad mode) and draws nothing there, even as the screen
// changes; brought to the foreground and continued, it takes the terminal and draws every cell.
TEST(JobControl, ContinuedInTheBackgroundItLeavesTheTerminalBroughtBackItDrawsItWhole) {
  probe::PtyPair line;
  ASSERT_TRUE(line.ok());
  JobTerminal term({line.path()});
  ASSERT_GT(term.dorva(), 0);
  ASSERT_TRUE(term.read_until("[Port: 2]"));
  const std::string alternate_off = "\x1b[?1049l", keypad_off = "\x1b[?1l\x1b>";
  const std::string alternate_on = "\x1b[?1049h", keypad_on = "\x1b[?1h\x1b=";

  ASSERT_EQ(kill(term.dorva(), SIGSTOP), 0);
  ASSERT_TRUE(within(2s, [&] { return live::ProcessView{term.dorva()}.state() == 'T'; }));
  ASSERT_TRUE(term.to_background());
  std::size_t mark = term.mark();
  ASSERT_EQ(kill(term.dorva(), SIGCONT), 0);
  EXPECT_TRUE(term.read_until(keypad_off)) << "keypad mode left on in the background";
  EXPECT_NE(term.since(mark).find(alternate_off), std::string::npos);
  // The line brings something to show: nothing of it reaches the shell's terminal.
  mark = term.mark();
  ASSERT_EQ(write(line.master(), "in the background", 17), 17);
  // A frame would follow within 100 ms: a second of nothing says none comes.
  EXPECT_FALSE(term.read_until("background", 1s)) << "drawn over the shell's screen";
  EXPECT_EQ(term.since(mark), "");

  ASSERT_TRUE(term.to_foreground());
  ASSERT_EQ(kill(term.dorva(), SIGCONT), 0);
  EXPECT_TRUE(term.read_until("in the background")) << "not drawn again once brought back";
  const std::string back = term.since(mark);
  EXPECT_NE(back.find(alternate_on), std::string::npos);
  EXPECT_NE(back.find(keypad_on), std::string::npos);
  EXPECT_NE(back.find("F1-Help"), std::string::npos) << "every cell, the status row too";
  ASSERT_EQ(kill(term.dorva(), SIGTERM), 0);
  EXPECT_TRUE(term.ended_within(2s));
}

INSTANTIATE_TEST_SUITE_P(Signals, StalledTerminalTest,
                         ::testing::Values(Scenario{"SIGTERM", SIGTERM}, Scenario{"SIGINT", SIGINT},
                                           Scenario{"SIGTSTP", SIGTSTP}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
