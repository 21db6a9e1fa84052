// A paste into dorva's terminal: far more keys than the host's key queue holds, written as a
// terminal emulator writes them (in pieces, as fast as the tty takes them), then a few keys
// typed behind it. Every one of them must reach the line, in order, at the system's own pace:
// dorva stops reading its terminal while the queue is full and the kernel's tty buffer holds the
// rest. The rate the keys leave at is printed.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "tests/host/process_fixture.hpp"
#include "tests/host/pty_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// 6,000 characters of text in lines of 60, each ended by Enter (CR), as a paste of a file sends
// them; no character is a bound key or ESC.
std::string pasted_text() {
  std::string text;
  unsigned seed = 12345;
  while (text.size() < 6000) {
    if (text.size() % 61 == 60) {
      text += '\r';
      continue;
    }
    seed = seed * 1103515245u + 12345u;
    text += static_cast<char>(0x20 + (seed >> 16) % 0x5F);  // printable ASCII
  }
  return text;
}

TEST(Paste, SixThousandCharactersReachTheLineWholeAndInOrderWithKeysTypedAfter) {
  probe::PtyPair line;
  ASSERT_TRUE(line.ok());
  probe::Child dorva(DORVA_EXE, {},
                     {{"TERM", "xterm-256color"},
                      {"LANG", "C.UTF-8"},
                      {"LC_ALL", "C.UTF-8"},
                      {"DORVA_COM1", "none"},
                      {"DORVA_COM2", line.path()}});
  ASSERT_TRUE(dorva.read_until("[Port: 2]")) << dorva.output();

  const std::string paste = pasted_text();
  const std::string typed = "typed after";
  const std::string expected = paste + typed;
  // Pieces of a few sizes, the largest beyond the host's key queue on its own.
  const std::size_t piece_sizes[] = {1, 100, 999, 4500};
  std::size_t written = 0;
  std::size_t piece = 0;
  std::string received;
  const auto start = steady::now();
  auto last_progress = start;
  while (received.size() < expected.size() && steady::now() - last_progress < 3s &&
         steady::now() - start < 60s) {
    // The paste first, then the typed keys, each written only once the paste is all in.
    const std::size_t limit = written < paste.size() ? paste.size() : expected.size();
    if (written < limit) {
      const std::size_t size =
          std::min(piece_sizes[piece % std::size(piece_sizes)], limit - written);
      const std::size_t n = dorva.send_some(expected.data() + written, size);
      written += n;
      if (n == size) ++piece;
    }
    dorva.read_until("\x01 never printed", 0.001);  // keep dorva's screen output flowing
    char buf[4096];
    const auto n = read(line.master(), buf, sizeof buf);
    if (n > 0) {
      received.append(buf, static_cast<std::size_t>(n));
      last_progress = steady::now();
    } else {
      pollfd p{line.master(), POLLIN, 0};
      poll(&p, 1, 5);
    }
  }
  const double seconds = std::chrono::duration<double>(steady::now() - start).count();
  EXPECT_EQ(written, expected.size());
  const std::string& out = dorva.output();
  ASSERT_EQ(received.size(), expected.size())
      << "keys lost; dorva's last output: "
      << out.substr(out.size() - std::min<std::size_t>(out.size(), 2000));
  std::size_t first_difference = 0;
  while (first_difference < expected.size() &&
         received[first_difference] == expected[first_difference])
    ++first_difference;
  EXPECT_EQ(first_difference, expected.size()) << "the line's bytes differ from here on";
  std::printf("%zu keys reached the line in %.2f s: %.0f keys a second\n", received.size(), seconds,
              static_cast<double>(received.size()) / seconds);

  // Still at the keyboard: ESC ends it as always.
  dorva.send("\x1b");
  EXPECT_EQ(dorva.wait(), 0);
}

}  // namespace
