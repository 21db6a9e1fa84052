// The receive path in one process: bytes offered on COM2's line go through the 8250 model, the
// receive interrupt handler, the ring, printbuffer and the console grid, all on the virtual
// clock, with the system itself (dorva::main) running on a virtual PC at 115200 bit/s. There is
// no renderer and no terminal here: this is the system's own work per received byte. The
// counter s_per_MiB is the wall time one MiB takes through it (the program runs on a thread of
// its own, so real time, not this thread's CPU time, is the measure).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/main_loop.hpp"
#include "pc/keys.hpp"
#include "pc/machine.hpp"
#include "pc/serial_line.hpp"
#include "tests/virtual_pc/virtual_pc.hpp"

namespace {

constexpr std::size_t chunk_bytes = 64 * 1024;

// The far end: the same block offered again and again, every byte there at once. Unlike a
// script it keeps nothing per byte, so a long benchmark does not grow; it offers the next byte
// as each is taken, as every line does.
class RepeatingLine final : public pc::SerialLine {
 public:
  RepeatingLine(const pc::Clock& clock, std::string data) : clock_(clock), data_(std::move(data)) {}

  void offer_block() {
    next_ = 0;
    offered_at_ = clock_.now();
    offer(offered_at_);
  }
  std::size_t pending() const { return data_.size() - next_; }
  std::size_t size() const { return data_.size(); }

  void transmit(std::uint8_t, pc::Instant) override {}
  void settings_changed(const pc::LineSettings&) override {}
  std::optional<std::uint8_t> take_received(pc::Instant) override {
    if (next_ == data_.size()) return std::nullopt;
    const auto byte = static_cast<std::uint8_t>(data_[next_++]);
    if (next_ == data_.size()) {
      offer_none();
    } else {
      offer(offered_at_);
    }
    return byte;
  }

 private:
  const pc::Clock& clock_;
  std::string data_;
  std::size_t next_ = 0;
  pc::Instant offered_at_{};  // when the block came
};

std::string char_lines(std::size_t size) {
  std::string out;
  for (int n = 1; out.size() < size; ++n) {
    out += 'L';
    out += std::to_string(n);
    out += " the quick brown fox jumps over the lazy dog 0123456789\r\n";
  }
  out.resize(size);
  return out;
}

std::string random_bytes(std::size_t size) {
  std::mt19937 rng(1);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFFu);
  return out;
}

bool status_row_shows(const pc::VirtualPc& pc, const std::string& text) {
  return pc.row_trimmed(1).find(text) != std::string::npos;
}

void receive(benchmark::State& state, bool dec_hex) {
  pc::VirtualPc pc;
  RepeatingLine line(pc.clock(), dec_hex ? random_bytes(chunk_bytes) : char_lines(chunk_bytes));
  pc.start([] { dorva::main(); });
  pc.run_until_idle();
  pc.machine().attach_line(2, &line);
  pc.press(pc::Key::f2);
  pc.type("115200\r");
  pc.run_until_idle();
  // The settings are program-wide and outlive one virtual PC: set the format by what is shown.
  if (status_row_shows(pc, "[DEC/HEX]") != dec_hex) {
    pc.press(pc::Key::f5);
    pc.run_until_idle();
  }
  if (!status_row_shows(pc, "[Baud: 115200]") ||
      !status_row_shows(pc, dec_hex ? "[DEC/HEX]" : "[ CHAR  ]")) {
    state.SkipWithError(("not set up: " + pc.row_trimmed(1)).c_str());
    return;
  }
  for (auto _ : state) {
    line.offer_block();
    pc.run_until_idle();  // every byte taken and shown; the system waits for a key
    if (line.pending() != 0) {
      state.SkipWithError("the system stopped taking bytes");
      return;
    }
  }
  const auto bytes = static_cast<std::int64_t>(line.size());
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["s_per_MiB"] = benchmark::Counter(
      static_cast<double>(bytes) / (1024.0 * 1024.0),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReceivePathChar(benchmark::State& state) {
  receive(state, false);
}
void BM_ReceivePathDecHex(benchmark::State& state) {
  receive(state, true);
}

BENCHMARK(BM_ReceivePathChar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReceivePathDecHex)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
