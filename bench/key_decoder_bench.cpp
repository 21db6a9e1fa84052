// The key decoder: one burst of terminal input (a pasted line of text with a few function and
// cursor keys, an Alt combination and a lone ESC) turned into BIOS key codes.
#include <benchmark/benchmark.h>
#include <curses.h>

#include <string_view>
#include <vector>

#include "host/term/key_decoder.hpp"

namespace {

std::vector<host::TermInput> burst() {
  std::vector<host::TermInput> in;
  constexpr std::string_view text = "The quick brown fox jumps over the lazy dog, 0123456789!\r";
  for (int repeat = 0; repeat < 4; ++repeat) {
    for (char c : text) in.push_back(host::TermInput::character(static_cast<char32_t>(c)));
    in.push_back(host::TermInput::key(KEY_F(2)));
    in.push_back(host::TermInput::key(KEY_UP));
    in.push_back(host::TermInput::key(KEY_F(25)));  // Ctrl-F1
    in.push_back(host::TermInput::character(U'\x1b'));
    in.push_back(host::TermInput::character(U'x'));       // Alt-x
    in.push_back(host::TermInput::character(U'\u00e9'));  // a CP437 character from UTF-8
  }
  in.push_back(host::TermInput::character(U'\x1b'));  // ESC alone at the end
  return in;
}

void BM_DecodeKeys(benchmark::State& state) {
  const std::vector<host::TermInput> in = burst();
  std::size_t codes = 0;
  for (auto _ : state) {
    std::vector<std::uint16_t> out = host::decode_keys(in);
    codes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  if (codes == 0) state.SkipWithError("the burst decoded to no keys");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

BENCHMARK(BM_DecodeKeys);

}  // namespace

BENCHMARK_MAIN();
