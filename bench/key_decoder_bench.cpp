// The key decoder: one burst of the terminal's bytes (a pasted line of text with a few function
// and cursor keys, Ctrl-F1, an Alt combination, a UTF-8 character and the keypad's +, four times,
// and a lone ESC) turned into BIOS key codes, with xterm-256color's entry.
#include <benchmark/benchmark.h>

#include <clocale>
#include <string>
#include <vector>

#include "host/term/key_decoder.hpp"
#include "host/term/terminal_caps.hpp"

namespace {

std::string burst() {
  std::string in;
  const std::string text = "The quick brown fox jumps over the lazy dog, 0123456789!\r";
  for (int repeat = 0; repeat < 4; ++repeat)
    in += text + "\x1bOQ\x1bOA\x1b[1;5P\x1bx\xc3\xa9\x1bOk";  // F2 Up Ctrl-F1 Alt-x é keypad +
  return in + "\x1b";
}

host::KeyDecoder decoder() {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  const auto caps = host::key_capabilities_for("xterm-256color");
  return host::KeyDecoder(host::key_table(caps.value_or(std::vector<host::Capability>{})), true);
}

void BM_DecodeKeyBytes(benchmark::State& state) {
  static const host::KeyDecoder keys = decoder();
  const std::string in = burst();
  std::vector<std::uint16_t> out;
  for (auto _ : state) {
    out.clear();
    keys.decode(in, true, out);
    benchmark::DoNotOptimize(out.data());
  }
  if (out.empty()) state.SkipWithError("the burst decoded to no keys");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

BENCHMARK(BM_DecodeKeyBytes);

}  // namespace

BENCHMARK_MAIN();
