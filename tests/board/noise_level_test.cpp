// Noise filtering never makes the sound louder: a voiced, harmonic-rich buzz (what a line
// enhancer predicts best, and so once passed louder than it came) through every filter and
// every noise filter comes out no more than 1 dB over the same path without noise filtering,
// and never clips where that path does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "board/dsp_chain.hpp"
#include "tests/board/tone_measure.hpp"

namespace {

using board::DspChain;
using board::Filter;
using board::NoiseMethod;

// A vowel: harmonics of a pitch gliding from 120 to 160 Hz and back, weighted by formants at
// 700, 1,220 and 2,600 Hz, scaled to `peak`.
std::vector<float> buzz(double rate, double seconds, double peak) {
  const auto n = static_cast<std::size_t>(rate * seconds);
  std::vector<double> x(n, 0.0);
  double phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double f0 = 140 + 20 * std::sin(2 * std::numbers::pi * 0.5 * t);
    phase += 2 * std::numbers::pi * f0 / rate;
    for (int k = 1; k * f0 < std::min(4000.0, rate / 2 - 200); ++k) {
      double weight = 0;
      for (const double formant : {700.0, 1220.0, 2600.0}) {
        const double d = (k * f0 - formant) / (60 + 0.06 * formant);
        weight += 1 / (1 + d * d);
      }
      x[i] += weight * std::sin(k * phase);
    }
  }
  double top = 0;
  for (const double v : x) top = std::max(top, std::abs(v));
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(peak * x[i] / top);
  return out;
}

std::vector<float> through(double rate, NoiseMethod method, const board::BoardState& state,
                           std::vector<float> x) {
  DspChain chain({rate, 700, method});
  chain.start_in(state);
  const auto block = static_cast<std::size_t>(chain.fade_samples());
  for (std::size_t at = 0; at < x.size(); at += block)
    chain.process(std::span<float>(x).subspan(at, std::min(block, x.size() - at)));
  return x;
}

TEST(NoiseFilterLevel, AVoicedBuzzIsNeverLouderWithNoiseFilteringInAnyMode) {
  for (const double rate : {8000.0, 48000.0}) {
    // 0.1 as a quiet voice; 0.5 (-6 dBFS) where louder would clip.
    for (const double peak : {0.1, 0.5}) {
      const std::vector<float> in = buzz(rate, 3.0, peak);
      const auto from = static_cast<std::size_t>(rate * 0.5);
      for (const NoiseMethod m :
           {NoiseMethod::by_mode, NoiseMethod::line_enhancer, NoiseMethod::spectral}) {
        for (const Filter f : {Filter::thru, Filter::ssb, Filter::cw}) {
          SCOPED_TRACE(std::to_string(rate) + " Hz, peak " + std::to_string(peak) + ", method " +
                       std::to_string(static_cast<int>(m)) + ", filter " +
                       std::to_string(static_cast<int>(f)));
          const std::vector<float> off = through(rate, m, {0, f, false}, in);
          const std::vector<float> on = through(rate, m, {0, f, true}, in);
          const std::span<const float> off_tail(off.data() + from, off.size() - from);
          const std::span<const float> on_tail(on.data() + from, on.size() - from);
          EXPECT_LE(dorva::test::db(dorva::test::rms(on_tail) / dorva::test::rms(off_tail)), 1.0);
          const auto top = [](std::span<const float> s) {
            float t = 0;
            for (const float v : s) t = std::max(t, std::abs(v));
            return t;
          };
          if (top(off) < 1.0f) {
            EXPECT_LT(top(on), 1.0f);
          }
        }
      }
    }
  }
}

}  // namespace
