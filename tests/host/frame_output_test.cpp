// The terminal's output on a pty whose master the test reads, or leaves unread as a terminal that
// has stopped reading: what the terminal does not take at once stays pending and goes out on
// POLLOUT from the one wait, in order and whole, the owner told once it is out; giving the
// terminal back waits for it a bounded time, once.
#include "host/term/frame_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A pty in raw mode (bytes pass unchanged); the output writes to its slave.
struct Terminal {
  int master = -1, slave = -1;
  Terminal() {
    termios raw{};
    cfmakeraw(&raw);
    EXPECT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Terminal() {
    close(master);
    close(slave);
  }
  // Reads at most `limit` bytes of what the terminal was sent.
  std::string read_some(std::size_t limit) const {
    std::string got(limit, '\0');
    const ssize_t n = read(master, got.data(), limit);
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return got;
  }
};

std::string random_bytes(std::mt19937& rng, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

struct Drains {
  int count = 0;
  static void note(void* d) { ++static_cast<Drains*>(d)->count; }
};

// Frames of random sizes, some far beyond what the pty holds, sent while the terminal reads at
// random paces and sometimes not at all: the terminal gets every byte, in order, and the owner
// is told each time what was pending is out.
TEST(FrameOutput, WhatTheTerminalCannotTakeWaitsForItAndArrivesWhole) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Terminal term;
    host::ManualHostClock clock;
    host::PollSet polls(clock);
    host::FrameOutput out(term.slave, &polls);
    Drains drains;
    out.on_drained(&drains, &Drains::note);
    std::string sent, received;
    bool was_pending = false;
    int drains_due = 0;
    for (int round = 0; round < 60; ++round) {
      if (!out.pending()) {
        const std::size_t size = rng() % 4 == 0 ? 20'000 + rng() % 60'000 : 1 + rng() % 3'000;
        const std::string frame = random_bytes(rng, size);
        sent += frame;
        out.send(frame);
        if (out.pending()) ++drains_due;
      }
      was_pending = was_pending || out.pending();
      // The terminal reads a little, a lot or nothing, then the wait serves the output.
      const std::size_t pace = std::array<std::size_t, 4>{0, 64, 4'096, 65'536}[rng() % 4];
      if (pace > 0) received += term.read_some(pace);
      polls.wait(0ms);
    }
    // Then it reads everything.
    for (int i = 0; i < 1000 && (out.pending() || received.size() < sent.size()); ++i) {
      received += term.read_some(65'536);
      polls.wait(0ms);
    }
    EXPECT_TRUE(was_pending) << "the pty never filled: nothing was held back";
    EXPECT_FALSE(out.pending());
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "the bytes differ or came out of order";
    EXPECT_EQ(drains.count, drains_due) << "once for each time something was pending";
  }
}

// A terminal that does not read: giving it back waits the bound and goes on, dropping what it
// did not take; the next give-back (the end after a stop) does not wait again. A terminal that
// reads meanwhile gets it all.
TEST(FrameOutput, SettleWaitsForATerminalThatDoesNotReadOnlyOnceAndBounded) {
  Terminal term;
  host::SteadyHostClock clock;
  host::PollSet polls(clock);
  host::FrameOutput out(term.slave, &polls);
  std::mt19937 rng(7);
  const std::string big = random_bytes(rng, 200'000);
  out.send(big);
  ASSERT_TRUE(out.pending());
  const auto t0 = std::chrono::steady_clock::now();
  out.settle(100ms);
  const auto first = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(out.pending()) << "dropped once the time was up";
  EXPECT_GE(first, 100ms) << "gave up before the bound";
  EXPECT_LT(first, 2s) << "waited far past the bound";

  out.send(big);  // still not read: the end after a stop that found it so
  const auto t1 = std::chrono::steady_clock::now();
  out.settle(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 5s)
      << "waited again for a terminal known stalled";
  EXPECT_FALSE(out.pending());

  // The terminal reads again: what it is sent now is waited for, and arrives.
  while (!term.read_some(65'536).empty()) {
  }
  const std::string frame = random_bytes(rng, 150'000);
  out.send(frame);
  std::string received;
  std::thread reader([&] {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (received.size() < frame.size() && std::chrono::steady_clock::now() < end) {
      pollfd p{term.master, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) received += term.read_some(4'096);
    }
  });
  out.settle(5s);
  reader.join();
  EXPECT_FALSE(out.pending());
  EXPECT_TRUE(received == frame) << received.size() << " of " << frame.size() << " bytes";
}

}  // namespace
