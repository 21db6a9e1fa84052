// A model of what every line must do, played against each kind of line: the far end writes a
// random stream in random chunks at random gaps, the UART takes what is offered at random times
// (sometimes not at all for a while), sends its own random stream whenever the line is not full,
// and changes the rate now and then; the far end reads what comes at a pace of its own. At the
// end what the UART took must be the far end's stream and what the far end read the UART's,
// byte for byte, in order.
//
// The line runs on the live machine's parts (LiveClock, PollSet, the scheduler) over a manual
// host clock: the one wait never sleeps, time moves by the step the model draws, and only the
// kernel's own buffers between the line and its far end are real.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "host/lines/line_context.hpp"
#include "host/loop/host_clock.hpp"
#include "host/loop/live_clock.hpp"
#include "host/loop/notices.hpp"
#include "host/loop/poll_set.hpp"
#include "pc/scheduler.hpp"
#include "pc/serial_line.hpp"

namespace line_model {

// The UART's side of the seam as the model plays it.
class ModelUart final : public pc::LineReceiver {
 public:
  pc::Instant offered = pc::Instant::max();
  void byte_offered(pc::Instant from) override { offered = from; }
  void modem_inputs_changed() override {}
  void line_gone() override {}
};

// What each kind of line gives the model: the line and its far end.
class Far {
 public:
  virtual ~Far() = default;
  virtual pc::SerialLine& line() = 0;
  // Called at every step: a far end that must accept or connect does it here. False while it is
  // not ready for the stream yet.
  virtual bool ready() { return true; }
  // Writes up to `n` bytes of the stream into its side; returns how many the kernel took.
  virtual std::size_t write(const std::uint8_t* data, std::size_t n) = 0;
  // Appends what has come from the line (the bytes the UART sent) to `got`.
  virtual void read(std::string& got) = 0;
  // A line whose far end is the UART itself: what it sends is what it must take.
  virtual bool loops_back() const { return false; }
};

struct Machine {
  host::ManualHostClock host;
  host::LiveClock clock{host};
  host::PollSet polls{host};
  pc::Scheduler scheduler;
  host::Notices notices;
  host::LineContext context{clock, polls, scheduler, notices};

  void step(std::chrono::microseconds dt) {
    host.advance(dt);
    polls.wait(std::chrono::milliseconds(0));
    clock.reach(clock.real_now());
    scheduler.run_due(clock.now());
  }
};

struct Figures {
  std::size_t received = 0;  // bytes the UART took
  std::size_t sent = 0;      // bytes the far end read
  std::size_t steps = 0;
  std::size_t chunks = 0;      // far-end writes that took something
  std::size_t full_waits = 0;  // steps the UART found the line full
  std::size_t rate_changes = 0;
};

inline std::string random_bytes(std::mt19937& random, std::size_t n) {
  std::string s(n, '\0');
  std::uniform_int_distribution<int> byte(0, 255);
  for (char& c : s) c = static_cast<char>(byte(random));
  return s;
}

inline pc::LineSettings rate_8n1(std::uint32_t rate) {
  return {.divisor = static_cast<std::uint16_t>(115200 / rate), .data_bits = 8};
}

// Runs the model: `in` from the far end to the UART, `out` from the UART to the far end (on a
// loopback line, `out` both ways).
inline Figures run(Machine& m, Far& far, const std::string& far_stream, const std::string& out,
                   std::uint32_t seed, std::size_t max_steps = 4'000'000) {
  const bool loop = far.loops_back();
  const std::string& in = loop ? out : far_stream;
  std::mt19937 random(seed);
  ModelUart uart;
  far.line().connect(&uart);
  far.line().settings_changed(pc::LineSettings{});  // the UART's power-on report
  far.line().settings_changed(rate_8n1(19200));

  Figures f;
  std::string got, far_got;
  std::size_t written = 0, sent = 0;
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<std::size_t> chunk_size(1, 64 * 1024);
  std::uniform_int_distribution<int> small(0, 64);
  std::uniform_int_distribution<int> step_us(0, 20'000);
  const std::uint32_t rates[] = {300, 1200, 9600, 19200, 38400, 115200};
  int uart_stalled = 0, far_stalled = 0;
  bool until_full = false;

  for (; f.steps < max_steps; ++f.steps) {
    if (got.size() == in.size() && (loop || far_got.size() >= out.size()) && sent == out.size())
      break;
    // Time: mostly short steps, now and then a long gap.
    const int gap = percent(random) < 3 ? 200'000 : step_us(random);
    m.step(std::chrono::microseconds(gap));
    if (!far.ready()) continue;

    // The far end writes a chunk now and then.
    if (!loop && written < in.size() && percent(random) < 30) {
      const std::size_t n = std::min(chunk_size(random), in.size() - written);
      const std::size_t took =
          far.write(reinterpret_cast<const std::uint8_t*>(in.data()) + written, n);
      written += took;
      if (took > 0) ++f.chunks;
    }
    // The UART takes what is due, up to a random count; sometimes it stalls for a while (a
    // program that does not read RBR), and the line must then hold the rest back.
    if (uart_stalled > 0) {
      --uart_stalled;
    } else {
      if (percent(random) < 2) uart_stalled = small(random) * (percent(random) < 10 ? 40 : 4);
      for (int k = small(random); k > 0 && uart.offered <= m.clock.now(); --k) {
        const std::optional<std::uint8_t> byte = far.line().take_received(m.clock.now());
        if (!byte) break;
        got.push_back(static_cast<char>(*byte));
      }
    }
    // The UART sends while the line takes bytes; a full line holds it.
    if (sent < out.size() && percent(random) < 40) {
      for (int k = small(random); k > 0 && sent < out.size(); --k) {
        if (far.line().transmit_full()) {
          ++f.full_waits;
          if (far_stalled > 0 && until_full) far_stalled = 0, until_full = false;
          break;
        }
        far.line().transmit(static_cast<std::uint8_t>(out[sent++]), m.clock.now());
      }
    }
    // The far end reads at a pace of its own, and stops now and then.
    if (far_stalled > 0) {
      --far_stalled;
    } else {
      // Mostly short pauses; now and then one long enough to fill every buffer on the way.
      if (percent(random) < 1) far_stalled = small(random) * (percent(random) < 20 ? 200 : 20);
      // Rarely, a far end that reads nothing until the line is full.
      if (percent(random) < 1 && percent(random) < 5) far_stalled = 1'000'000, until_full = true;
      if (percent(random) < 50) far.read(far_got);
    }
    // The program changes the rate now and then.
    if (percent(random) < 1 && percent(random) < 20) {
      far.line().settings_changed(rate_8n1(rates[random() % std::size(rates)]));
      ++f.rate_changes;
    }
  }
  far.read(far_got);
  f.received = got.size();
  f.sent = far_got.size();
  EXPECT_EQ(got.size(), in.size()) << "bytes from the far end the UART took";
  EXPECT_TRUE(got == in) << "the UART's bytes differ from the far end's stream";
  EXPECT_EQ(sent, out.size()) << "bytes the UART could send";
  if (!loop) {
    EXPECT_EQ(far_got.size(), out.size()) << "bytes the far end read";
    EXPECT_TRUE(far_got == out) << "the far end's bytes differ from the UART's stream";
  }
  if (got != in) {
    std::size_t i = 0;
    while (i < got.size() && i < in.size() && got[i] == in[i]) ++i;
    ADD_FAILURE() << "first difference from the far end at byte " << i;
  }
  far.line().connect(nullptr);
  return f;
}

}  // namespace line_model
