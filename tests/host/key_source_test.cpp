// The key source on a pty the test types into (standard input for as long as the test runs):
// while its queue is full it neither reads the terminal nor asks the wait about it, so the rest
// of a paste waits in the kernel and the wait sleeps.
#include "host/term/key_source.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "host/loop/poll_set.hpp"
#include "pc/host_hooks.hpp"
#include "pc/keyboard.hpp"
#include "pc/machine.hpp"
#include "pc/time.hpp"

namespace {

using namespace std::chrono_literals;

// A raw pty as standard input, put back when done.
class TypedTerminal {
 public:
  TypedTerminal() {
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master_, &slave_, nullptr, &raw, nullptr) != 0) return;
    saved_in_ = dup(STDIN_FILENO);
    dup2(slave_, STDIN_FILENO);
  }
  ~TypedTerminal() {
    if (saved_in_ >= 0) {
      dup2(saved_in_, STDIN_FILENO);
      close(saved_in_);
    }
    close(slave_);
    close(master_);
  }
  bool ok() const { return saved_in_ >= 0; }
  void type(const std::string& bytes) const {
    [[maybe_unused]] const auto n = write(master_, bytes.data(), bytes.size());
  }
  int unread() const {
    int n = 0;
    ioctl(slave_, FIONREAD, &n);
    return n;
  }

 private:
  int master_ = -1, slave_ = -1, saved_in_ = -1;
};

struct NoIdler final : pc::Idler {
  void idle(std::optional<pc::Instant>) override {}
};

TEST(KeySource, AFullQueueStopsReadingAndPollingTheTerminal) {
  TypedTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pty";
  pc::VirtualClock machine_clock;
  NoIdler idler;
  pc::Machine machine(machine_clock, idler);
  host::ManualHostClock host_clock;
  host::PollSet polls(host_clock);
  host::KeySource keys(machine, polls, host::KeyDecoder{});
  // A paste beyond the BIOS queue and the host's queue together, which the program never takes.
  const int pasted = static_cast<int>(host::KeyQueue::capacity) + 2000;
  terminal.type(std::string(static_cast<std::size_t>(pasted), 'a'));
  // The wait reports input and the key source reads, pump after pump, until its queue is full
  // and the rest waits unread, no longer polled for.
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    if (polls.wait(0ms))
      keys.pump(machine_clock.now());
    else if (machine.keyboard().full() && terminal.unread() > 0)
      break;
  }
  EXPECT_TRUE(machine.keyboard().full());
  const int left = terminal.unread();
  EXPECT_GT(left, 0) << "read more than there was room for";
  EXPECT_FALSE(polls.wait(0ms)) << "the terminal is still polled for input with no room for it";
  keys.pump(machine_clock.now());
  EXPECT_EQ(terminal.unread(), left) << "read with no room";
}

}  // namespace
