// The lines' shared receive path and transmit queue (BufferedLine), driven the way any line
// drives them: reads of any size into whatever room there is, takes by the UART at any time,
// holds that end or not as time moves, the UART sending while the line is not full and the fd
// taking any part of what is owed or nothing, rate changes between. Whatever the order:
//   - what the UART takes is exactly what was read, in order, once everything is taken;
//   - a read never brings more than the room there is, and a full room makes no read;
//   - what the fd took is exactly what the UART sent, in order, once everything is written;
//   - a full queue always comes free again once the fd takes bytes, and tells the UART so;
//   - the line offers a byte whenever it holds one.
// Input: a stream of operations, each an operation byte and its operands.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "host/lines/buffered_line.hpp"
#include "host/loop/host_clock.hpp"

namespace {

using dorva::fuzz::Input;

class UartSide final : public pc::LineReceiver {
 public:
  pc::Instant offered = pc::Instant::max();
  int ready_told = 0;
  void byte_offered(pc::Instant from) override { offered = from; }
  void modem_inputs_changed() override {}
  void line_gone() override {}
  void transmit_ready() override { ++ready_told; }
};

// A line whose fd is played by the fuzzer.
class FuzzedLine final : public host::BufferedLine {
 public:
  explicit FuzzedLine(const host::LineContext& context) : BufferedLine(context, 512) {}

  std::string sent;  // what the UART sent, in order
  std::optional<pc::Duration> char_time;

  void transmit(std::uint8_t byte, pc::Instant) override {
    sent.push_back(static_cast<char>(byte));
    tx_.push(byte);
  }
  void settings_changed(const pc::LineSettings& settings) override {
    char_time = settings.char_time();
  }
  // The fd brings `n` bytes of `stream` from `*at` on; false when no read was made.
  bool read(const std::string& stream, std::size_t& at, std::size_t n) {
    const std::optional<long> got = receive(
        [&](std::span<std::uint8_t> room) {
          FUZZ_CHECK(room.size() == host::PacedReceiver::capacity - buffered(),
                     "the room is not all the room there is");
          const std::size_t k = std::min({n, room.size(), stream.size() - at});
          for (std::size_t i = 0; i < k; ++i) room[i] = static_cast<std::uint8_t>(stream[at + i]);
          at += k;
          return host::ReadResult{static_cast<long>(k), k};
        },
        char_time);
    return got.has_value();
  }
  // The fd takes up to `n` bytes of what is owed.
  void write(std::string& far, std::size_t n) {
    write_pending([&](const std::uint8_t* data, std::size_t size) -> long {
      if (n == 0) {
        errno = EAGAIN;
        return -1;
      }
      const std::size_t k = std::min(n, size);
      far.append(reinterpret_cast<const char*>(data), k);
      return static_cast<long>(k);
    });
  }
  bool resume_reading(bool) override { return false; }
};

std::string stream_of(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  host::ManualHostClock host_clock;
  host::LiveClock clock(host_clock);
  host::PollSet polls(host_clock);
  pc::Scheduler scheduler;
  host::Notices notices;
  UartSide uart;
  FuzzedLine line({clock, polls, scheduler, notices});
  line.connect(&uart);
  line.settings_changed({.divisor = 6, .data_bits = 8});

  const std::string stream = stream_of(64 * 1024);
  std::size_t read_at = 0;
  std::string taken, far;
  std::uint8_t next_out = 0;

  auto take = [&](std::size_t n) {
    while (n-- > 0 && uart.offered <= clock.now()) {
      const std::optional<std::uint8_t> byte = line.take_received(clock.now());
      if (!byte) break;
      taken.push_back(static_cast<char>(*byte));
    }
  };
  auto check_offer = [&] {
    FUZZ_CHECK((line.buffered() > 0) == (uart.offered != pc::Instant::max()),
               "a byte in hand is not offered, or an empty line offers one");
  };

  while (!in.empty()) {
    const std::uint8_t op = in.byte();
    const std::size_t n = static_cast<std::size_t>(in.byte()) * (op & 0x10 ? 64 : 1);
    switch (op % 6) {
      case 0: {
        const std::size_t before = line.buffered();
        const bool made = line.read(stream, read_at, n);
        FUZZ_CHECK(made == (before < host::PacedReceiver::capacity), "a read with no room");
        break;
      }
      case 1:
        take(n);
        break;
      case 2:
        host_clock.advance(std::chrono::microseconds(n * 97));
        polls.wait(std::chrono::milliseconds(0));
        clock.reach(clock.real_now());
        scheduler.run_due(clock.now());
        break;
      case 3:
        for (std::size_t k = 0; k < n && !line.transmit_full(); ++k)
          line.transmit(next_out++, clock.now());
        break;
      case 4: {
        const bool was_full = line.transmit_full();
        const int told = uart.ready_told;
        line.write(far, n);
        if (was_full && !line.transmit_full())
          FUZZ_CHECK(uart.ready_told == told + 1, "room again, and the UART was not told");
        break;
      }
      case 5:
        line.settings_changed({.divisor = static_cast<std::uint16_t>(1 + n % 384), .data_bits = 8});
        break;
    }
    check_offer();
  }
  // Everything taken and written: nothing was lost, nothing came twice, in order.
  for (int guard = 0; guard < 1'000'000 && line.buffered() > 0; ++guard) {
    host_clock.advance(std::chrono::milliseconds(1));
    clock.reach(clock.real_now());
    take(4096);
  }
  line.write(far, 1 << 20);
  FUZZ_CHECK(taken == stream.substr(0, read_at), "what the UART took is not what was read");
  FUZZ_CHECK(far == line.sent, "what the fd took is not what the UART sent");
  line.connect(nullptr);
  return 0;
}
