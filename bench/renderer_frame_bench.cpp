// The renderer's work for one frame: one more line of text in the work window (which scrolls it
// by a row), what the line carries in a frame interval in CHAR or DEC/HEX, or a screen whose
// every cell changed, then one frame to a terminal. The terminal is a pty this benchmark
// owns, put on stdin and stdout for the time of the benchmark (curses drives those) and read by
// a thread that counts what arrives: the counter term_bytes_per_frame is what one such frame
// costs the terminal, term_bytes_per_byte the same per received byte.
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

#include "host/loop/host_clock.hpp"
#include "host/loop/notices.hpp"
#include "host/term/curses_renderer.hpp"
#include "host/term/curses_screen.hpp"
#include "host/term/frame_diff.hpp"
#include "host/term/terminal_caps.hpp"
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

// A console like the system's: the work window under the status row, white on blue.
void set_up_work_window(pc::Console& console) {
  console.window(1, 2, 80, 25);
  console.textbackground(1);
  console.textcolor(15);
  console.clrscr();
}

std::string numbered_line(int n) {
  std::string text = "L";  // appended piece by piece: see receive_path_bench.cpp
  text += std::to_string(n);
  text += " the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJ\r\n";
  return text;
}

// Runs `feed` (which puts bytes into the console and returns how many it received, outside the
// time measured) and one frame per iteration, 20 ms of the clock apart; terminal bytes per frame
// and per received byte.
template <typename Feed>
void frames(benchmark::State& state, Feed feed) {
  setenv("TERM", "tmux-256color", 1);
  std::uint64_t before = 0, after = 0, received = 0;
  {
    PtyTerminal terminal;
    if (!terminal.ok()) {
      state.SkipWithError("no pty");
      return;
    }
    host::CursesScreen screen;
    host::Notices notices;
    host::ManualHostClock clock;  // the frames' times: 20 ms apart, as `now`
    host::CursesRenderer renderer(screen, notices, clock);
    pc::Console console;
    set_up_work_window(console);
    pc::Instant now{};
    renderer.present(console, now, true);
    terminal.settle();
    before = terminal.bytes();
    for (auto _ : state) {
      state.PauseTiming();  // the console's own work is not the renderer's
      received += feed(console);
      state.ResumeTiming();
      now += std::chrono::milliseconds(20);
      clock.advance(std::chrono::milliseconds(20));
      renderer.present(console, now, true);
    }
    terminal.settle();
    after = terminal.bytes();
  }
  const auto sent = static_cast<double>(after - before);
  state.counters["term_bytes_per_frame"] =
      benchmark::Counter(sent / static_cast<double>(state.iterations()));
  state.counters["term_bytes_per_byte"] =
      benchmark::Counter(received == 0 ? 0.0 : sent / static_cast<double>(received));
}

// One whole line per frame: the window scrolls by one row.
void BM_RendererScrollingFrame(benchmark::State& state) {
  int n = 0;
  frames(state, [&n](pc::Console& console) {
    const std::string text = numbered_line(++n);
    for (char c : text) console.put(static_cast<std::uint8_t>(c));
    return text.size();
  });
}

// What one frame interval of the line at 115200 bit/s carries per frame, 184 bytes in 16 ms or
// 576 in 50 ms (the argument): CHAR lines cut anywhere, or DEC/HEX with one row per byte (the
// window scrolls past all rows).
void BM_RendererLineRateChar(benchmark::State& state) {
  const auto bytes_per_frame = static_cast<std::size_t>(state.range(0));
  std::string pending;
  int n = 0;
  frames(state, [&](pc::Console& console) {
    while (pending.size() < bytes_per_frame) pending += numbered_line(++n);
    for (std::size_t i = 0; i < bytes_per_frame; ++i)
      console.put(static_cast<std::uint8_t>(pending[i]));
    pending.erase(0, bytes_per_frame);
    return bytes_per_frame;
  });
}

void BM_RendererLineRateDecHex(benchmark::State& state) {
  const auto bytes_per_frame = static_cast<std::size_t>(state.range(0));
  std::uint32_t seed = 1;
  frames(state, [&](pc::Console& console) {
    for (std::size_t i = 0; i < bytes_per_frame; ++i) {
      seed = seed * 1103515245u + 12345u;
      const unsigned value = (seed >> 16) & 0xFFu;
      char row[32];
      std::snprintf(row, sizeof row, "%3u dec  %2x h\r\n", value, value);
      for (const char* c = row; *c != '\0'; ++c) console.put(static_cast<std::uint8_t>(*c));
    }
    return bytes_per_frame;
  });
}

// Every cell of the 80 x 25 screen changes, glyph or colour, from one frame to the next: the
// most a frame can cost.
void BM_RendererFullyChangedFrame(benchmark::State& state) {
  int n = 0;
  frames(state, [&n](pc::Console& console) {
    ++n;
    console.window(1, 1, 80, 25);
    console.textbackground(n % 2 == 0 ? 1 : 4);
    console.textcolor(n % 2 == 0 ? 15 : 14);
    console.clrscr();
    for (int row = 1; row <= pc::Console::rows; ++row) {
      console.window(1, row, 80, row);
      for (int col = 1; col < pc::Console::columns; ++col)
        console.put(static_cast<std::uint8_t>('A' + (n + row + col) % 26));
    }
    return std::size_t{0};
  });
}

// The diff alone, without the console or a terminal: two 80 x 25 grids that differ in every
// cell, one after the other, for tmux-256color. Counter diff_bytes_per_frame.
void BM_FrameDiffFullyChanged(benchmark::State& state) {
  std::string error;
  const auto caps = host::caps_for("tmux-256color", error);
  if (!caps) {
    state.SkipWithError(error.c_str());
    return;
  }
  host::Grid grids[2] = {host::Grid(25, 80), host::Grid(25, 80)};
  for (int g = 0; g < 2; ++g)
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c)
        grids[g].at(r, c) = host::make_cell(static_cast<char32_t>('A' + (g + r + c) % 26),
                                            host::Pen{static_cast<std::int16_t>(g == 0 ? 15 : 11),
                                                      static_cast<std::int16_t>(g == 0 ? 4 : 1)});
  host::TerminalState terminal;
  host::Frame frame;
  std::string out;
  std::size_t bytes = 0;
  int n = 0;
  for (auto _ : state) {
    frame.grid = grids[n++ % 2];
    out.clear();
    host::diff_frame(frame, *caps, terminal, out);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["diff_bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_FrameDiffFullyChanged);
BENCHMARK(BM_RendererScrollingFrame);
BENCHMARK(BM_RendererFullyChangedFrame);
BENCHMARK(BM_RendererLineRateChar)->Arg(184)->Arg(576);
BENCHMARK(BM_RendererLineRateDecHex)->Arg(184)->Arg(576);

}  // namespace

BENCHMARK_MAIN();
