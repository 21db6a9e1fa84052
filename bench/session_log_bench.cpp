// What a log costs per received MiB, in one process: a mebibyte taken through the logged line
// between a far end and the UART's side, with --log (the raw log), with --log-stamped, and with
// neither, the file written as it fills and at the end. Random bytes (most escaped as \xHH) and
// text lines (most as themselves, a record a line). Compare the rows of one run: the ratio of
// stamped to raw is the figure.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "host/loop/host_clock.hpp"
#include "host/loop/host_timer.hpp"
#include "host/ports/logged_line.hpp"
#include "pc/serial_line.hpp"

namespace {

constexpr std::size_t mebibyte = 1u << 20;

// The far end: the block, every byte there at once.
class BlockLine final : public pc::SerialLine {
 public:
  explicit BlockLine(const std::string& data) : data_(data) {}
  void rewind() {
    next_ = 0;
    offer(pc::Instant{});
  }
  void transmit(std::uint8_t, pc::Instant) override {}
  void settings_changed(const pc::LineSettings&) override {}
  std::optional<std::uint8_t> take_received(pc::Instant) override {
    if (next_ == data_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(data_[next_++]);
  }

 private:
  const std::string& data_;
  std::size_t next_ = 0;
};

const std::string& random_bytes() {
  static const std::string data = [] {
    std::string d(mebibyte, '\0');
    std::mt19937 random(1);
    for (char& b : d) b = static_cast<char>(random());
    return d;
  }();
  return data;
}

const std::string& text_lines() {
  static const std::string data = [] {
    std::string d;
    for (int i = 0; d.size() < mebibyte; ++i)
      d += "ATT " + std::to_string(i % 40) + " dB, CW 500Hz, NOISE OFF\r\n";
    d.resize(mebibyte);
    return d;
  }();
  return data;
}

enum class Logs { none, raw, stamped };

void take_through_logs(benchmark::State& state, const std::string& data, Logs logs) {
  const std::string path = "/tmp/dorva-bench-log-" + std::to_string(getpid());
  host::ManualHostClock host_clock;
  host::TimerQueue timers(host_clock);
  pc::VirtualClock clock;
  BlockLine far(data);
  const pc::Duration char_time = std::chrono::nanoseconds(86806);  // 115200 bit/s 8N1
  for (auto _ : state) {
    ::unlink(path.c_str());
    std::string error;
    std::unique_ptr<host::SessionLog> raw;
    std::unique_ptr<host::StampedLog> stamped;
    if (logs == Logs::raw) raw = host::SessionLog::open(path, error);
    if (logs == Logs::stamped) stamped = host::StampedLog::open(path, error);
    if (raw) raw->attach(timers, nullptr);
    if (stamped) {
      stamped->name_port(2, "/dev/ttyUSB0");
      stamped->attach(timers, nullptr, std::chrono::system_clock::now(), clock.now());
    }
    host::LoggedLine line(far, {raw.get(), stamped.get()}, 2, clock);
    far.rewind();
    pc::Instant at = clock.now();
    while (const auto byte = line.take_received(at)) {
      benchmark::DoNotOptimize(*byte);
      at += char_time;
    }
    clock.advance_to(at);
    if (raw) raw->flush();
    if (stamped) stamped->flush();
  }
  ::unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

void BM_LogRandomBytes(benchmark::State& state) {
  take_through_logs(state, random_bytes(), static_cast<Logs>(state.range(0)));
}
void BM_LogTextLines(benchmark::State& state) {
  take_through_logs(state, text_lines(), static_cast<Logs>(state.range(0)));
}

// Arguments: 0 no log, 1 --log, 2 --log-stamped.
BENCHMARK(BM_LogRandomBytes)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogTextLines)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
