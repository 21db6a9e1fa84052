// The terminal's output on a pty, with the terminal reading at the input's pace or not at all:
// frames of any size, sent whenever the last is out, in any order of reads and waits. Whatever
// the pace:
//   - the terminal gets every byte sent, in order, nothing twice;
//   - the owner is told once each time what was pending is out, and never while something is;
//   - nothing is pending once the terminal has read everything and the wait has run.
// Input: a stream of operations, each an operation byte and its operands (frame sizes and read
// sizes of up to 64 KiB).
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "host/loop/host_clock.hpp"
#include "host/loop/poll_set.hpp"
#include "host/term/frame_output.hpp"

namespace {

using dorva::fuzz::Input;
using namespace std::chrono_literals;

struct Pty {
  int master = -1, slave = -1;
  Pty() {
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  void read_some(std::size_t limit, std::string& into) const {
    char buf[65536];
    const ssize_t n = read(master, buf, std::min(limit, sizeof buf));
    if (n > 0) into.append(buf, static_cast<std::size_t>(n));
  }
};

struct Drains {
  int count = 0;
  const host::FrameOutput* out = nullptr;
  static void note(void* d) {
    auto& self = *static_cast<Drains*>(d);
    FUZZ_CHECK(!self.out->pending(), "told drained with bytes pending");
    ++self.count;
  }
};

std::size_t size_from(Input& in) {
  return (static_cast<std::size_t>(in.byte()) << 8 | in.byte()) % 65536 + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Pty pty;
  if (pty.master < 0) return 0;
  host::ManualHostClock clock;
  host::PollSet polls(clock);
  host::FrameOutput out(pty.slave, &polls);
  Drains drains;
  drains.out = &out;
  out.on_drained(&drains, &Drains::note);
  Input in(data, size);
  std::string sent, received;
  int episodes = 0;  // times something was left pending
  std::uint8_t next = 0;
  while (!in.empty()) {
    switch (in.byte() % 3) {
      case 0:
        if (!out.pending()) {
          std::string frame(size_from(in), '\0');
          for (char& c : frame) c = static_cast<char>(next++);
          sent += frame;
          out.send(frame);
          if (out.pending()) ++episodes;
        }
        break;
      case 1:
        pty.read_some(size_from(in), received);
        break;
      case 2:
        polls.wait(0ms);
        break;
    }
  }
  // Then the terminal reads everything.
  for (int i = 0; i < 10000 && (out.pending() || received.size() < sent.size()); ++i) {
    pty.read_some(65536, received);
    polls.wait(0ms);
  }
  FUZZ_CHECK(!out.pending(), "still pending with the terminal read empty");
  FUZZ_CHECK(received == sent, "the terminal got " + std::to_string(received.size()) + " of " +
                                   std::to_string(sent.size()) + " bytes, or other bytes");
  FUZZ_CHECK(drains.count == episodes, "told drained " + std::to_string(drains.count) +
                                           " times for " + std::to_string(episodes));
  return 0;
}
