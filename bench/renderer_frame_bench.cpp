// The renderer's work for one frame of a scrolling screen: one more line of text in the work
// window (which scrolls it by a row), then one frame through curses to a terminal. The terminal
// is a pty this benchmark owns, put on stdin and stdout for the time of the benchmark (curses
// drives those) and read by a thread that counts what arrives: the counter term_bytes_per_frame
// is what one such frame costs the terminal.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/curses_renderer.hpp"
#include "host/curses_screen.hpp"
#include "host/notices.hpp"
#include "pc/console.hpp"

namespace {

// stdin and stdout on a fresh 80 x 25 pty while it lives; everything put back after.
class PtyTerminal {
 public:
  PtyTerminal() {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    std::fflush(stdout);
    saved_in_ = dup(STDIN_FILENO);
    saved_out_ = dup(STDOUT_FILENO);
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    reader_ = std::thread([this] { read_all(); });
    ok_ = true;
  }
  ~PtyTerminal() {
    if (!ok_) return;
    std::fflush(stdout);
    dup2(saved_in_, STDIN_FILENO);
    dup2(saved_out_, STDOUT_FILENO);
    close(saved_in_);
    close(saved_out_);
    stop_ = true;
    reader_.join();
    close(slave_);
    close(master_);
  }
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  bool ok() const { return ok_; }
  std::uint64_t bytes() const { return bytes_; }
  // Waits until the terminal has read everything written so far.
  void settle() const {
    std::uint64_t last = ~0ull;
    while (last != bytes_) {
      last = bytes_;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  void read_all() {
    char buf[65536];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) bytes_ += static_cast<std::uint64_t>(n);
    }
  }

  int master_ = -1, slave_ = -1, saved_in_ = -1, saved_out_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> bytes_{0};
  std::thread reader_;
};

void BM_RendererScrollingFrame(benchmark::State& state) {
  setenv("TERM", "tmux-256color", 1);
  std::uint64_t before = 0, after = 0;
  {
    PtyTerminal terminal;
    if (!terminal.ok()) {
      state.SkipWithError("no pty");
      return;
    }
    host::CursesScreen screen;
    host::Notices notices;
    host::CursesRenderer renderer(screen, notices);
    pc::Console console;
    console.window(1, 2, 80, 25);  // the work window under the status row
    console.textbackground(1);
    console.textcolor(15);
    console.clrscr();
    pc::Instant now{};
    renderer.present(console, now, true);
    terminal.settle();
    before = terminal.bytes();
    int n = 0;
    for (auto _ : state) {
      std::string text = "L";  // appended piece by piece: see receive_path_bench.cpp
      text += std::to_string(++n);
      text += " the quick brown fox jumps over the lazy dog 0123456789\n\r";
      for (char c : text) console.put(static_cast<std::uint8_t>(c));
      now += std::chrono::milliseconds(20);
      renderer.present(console, now, true);
    }
    terminal.settle();
    after = terminal.bytes();
  }
  state.counters["term_bytes_per_frame"] = benchmark::Counter(
      static_cast<double>(after - before) / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_RendererScrollingFrame);

}  // namespace

BENCHMARK_MAIN();
