// The board's sound path, measured in process: the CPU it takes for live mono audio (a share of
// one core, block by block as the live stream runs it) and the transient of each kind of switch.
// Prints one JSON object; bench/dsp_measure.py runs it and puts the figures beside its own.
#include <time.h>

#include <complex>  // liquid.h takes std::complex for its complex types in C++

#include <liquid/liquid.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "board/dot_product.hpp"
#include "board/dsp_chain.hpp"

namespace {

using board::BoardState;
using board::DspChain;
using board::Filter;
using board::NoiseMethod;

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<float> tone_in_noise(double rate, double seconds) {
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0, 0.1f);
  std::vector<float> s(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = 0.2f * static_cast<float>(
                      std::sin(2 * std::numbers::pi * 700 * static_cast<double>(i) / rate)) +
           noise(rng);
  return s;
}

// Per cent of one core: CPU time over the audio's duration, in the live stream's 2.5 ms blocks.
// `live_blocks`: the chain told its blocks are the live ones, which the speech filter takes whole.
double cpu_percent(double rate, NoiseMethod method, const BoardState& state,
                   bool live_blocks = false) {
  DspChain chain({rate, 700, method, live_blocks ? DspChain::fade_samples_for(rate) : 0});
  chain.set_state(state);
  const double seconds = 20;
  std::vector<float> audio = tone_in_noise(rate, seconds);
  const auto block = static_cast<std::size_t>(chain.fade_samples());
  const double start = thread_seconds();
  for (std::size_t at = 0; at + block <= audio.size(); at += block)
    chain.process(std::span<float>(audio).subspan(at, block));
  return 100 * (thread_seconds() - start) / seconds;
}

// A switch at a block boundary with an 800 Hz tone going through (it lies in every band's
// passband): the share of the output, in a 20 ms Hann window centred on the switch, that lies
// more than 1 kHz from the tone, in dB below the whole. A click is broadband and shows there;
// the tone and the level change itself do not. `hard` makes the same switch at once, between two
// settled paths, for comparison.
double switch_transient_db(double rate, const BoardState& from, const BoardState& to, bool hard) {
  const double hz = 800;
  const auto n = static_cast<std::size_t>(rate * 1.0);
  std::vector<float> input(n);
  for (std::size_t i = 0; i < n; ++i)
    input[i] = 0.5f * static_cast<float>(
                          std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  DspChain chain({rate, 700});
  DspChain after({rate, 700});
  chain.set_state(from);
  after.set_state(to);
  const auto block = static_cast<std::size_t>(chain.fade_samples());
  const std::size_t at = (n / 2 / block) * block;
  std::vector<float> y = input;
  std::vector<float> settled = input;
  for (std::size_t b = 0; b + block <= n; b += block) {
    if (b == at && !hard) chain.set_state(to);
    chain.process(std::span<float>(y).subspan(b, block));
    after.process(std::span<float>(settled).subspan(b, block));
  }
  if (hard)
    std::copy(settled.begin() + static_cast<std::ptrdiff_t>(at), settled.end(),
              y.begin() + static_cast<std::ptrdiff_t>(at));
  const auto w = static_cast<std::size_t>(rate * 0.02);
  const std::size_t first = at - w / 2;
  double outside = 0;
  double total = 0;
  const double df = rate / static_cast<double>(w);
  for (std::size_t k = 0; k <= w / 2; ++k) {
    const double f = df * static_cast<double>(k);
    double re = 0;
    double im = 0;
    for (std::size_t i = 0; i < w; ++i) {
      const double win =
          0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) /
                               static_cast<double>(w));
      const double ph = 2 * std::numbers::pi * f * static_cast<double>(i) / rate;
      re += win * y[first + i] * std::cos(ph);
      im += win * y[first + i] * std::sin(ph);
    }
    const double p = re * re + im * im;
    total += p;
    if (std::abs(f - hz) > 1000) outside += p;
  }
  return 10 * std::log10(std::max(outside, 1e-30) / total);
}

}  // namespace

int main() {
  const BoardState all_on{6, Filter::cw, true};
  const BoardState ssb_on{6, Filter::ssb, true};
  const BoardState thru{};
  std::printf("{\n  \"cpu_percent\": {\n");
  bool first = true;
  for (const double rate : {48000.0, 8000.0}) {
    for (const auto& [name, method, state] :
         {std::tuple{"thru_only", NoiseMethod::by_mode, thru},
          std::tuple{"all_on_auto", NoiseMethod::by_mode, ssb_on},
          std::tuple{"all_on_lms", NoiseMethod::line_enhancer, all_on},
          std::tuple{"all_on_spectral", NoiseMethod::spectral, ssb_on},
          std::tuple{"all_on_speex", NoiseMethod::speex, ssb_on}}) {
      std::printf("%s    \"%s_%d\": %.3f", first ? "" : ",\n", name, static_cast<int>(rate),
                  cpu_percent(rate, method, state));
      first = false;
    }
    std::printf(",\n    \"all_on_auto_live_%d\": %.3f", static_cast<int>(rate),
                cpu_percent(rate, NoiseMethod::by_mode, ssb_on, true));
  }
  std::printf("\n  },\n  \"switch_transient_db_ramped_and_hard\": {\n");
  struct Switch {
    const char* name;
    BoardState from;
    BoardState to;
  };
  const Switch switches[] = {
      {"thru_to_ssb", thru, {0, Filter::ssb, false}},
      {"ssb_to_cw", {0, Filter::ssb, false}, {0, Filter::cw, false}},
      {"cw_to_thru", {0, Filter::cw, false}, thru},
      {"att_0_to_3", thru, {3, Filter::thru, false}},
      {"att_45_to_0", {45, Filter::thru, false}, thru},
      {"noise_on", thru, {0, Filter::thru, true}},
      {"everything", thru, {9, Filter::cw, true}},
      {"ssb_noise_to_cw_noise", {0, Filter::ssb, true}, {0, Filter::cw, true}},
  };
  first = true;
  for (const double rate : {48000.0, 8000.0}) {
    for (const Switch& s : switches) {
      std::printf("%s    \"%s_%d\": [%.1f, %.1f]", first ? "" : ",\n", s.name,
                  static_cast<int>(rate), switch_transient_db(rate, s.from, s.to, false),
                  switch_transient_db(rate, s.from, s.to, true));
      first = false;
    }
  }
  std::printf("\n  }\n}\n");
  return 0;
}
