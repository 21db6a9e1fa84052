// Tones and what a stretch of samples holds at one frequency, for the sound path's tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace dorva::test {

inline std::vector<float> tone(double rate, double hz, std::size_t n, double amplitude = 0.5) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<float>(amplitude *
                              std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return s;
}

inline std::vector<float> white_noise(std::size_t n, double rms, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> nd(0, rms);
  std::vector<float> s(n);
  for (float& v : s) v = static_cast<float>(nd(rng));
  return s;
}

// The amplitude of the `hz` component in s, Hann-windowed so that other tones' leakage stays far
// below the levels measured.
inline double amplitude_at(std::span<const float> s, double rate, double hz) {
  double re = 0;
  double im = 0;
  double wsum = 0;
  const auto n = static_cast<double>(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double w =
        0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) / n);
    const double ph = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    re += w * s[i] * std::cos(ph);
    im += w * s[i] * std::sin(ph);
    wsum += w;
  }
  return 2 * std::hypot(re, im) / wsum;
}

inline double rms(std::span<const float> s) {
  double sum = 0;
  for (const float v : s) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(s.size()));
}

inline double db(double ratio) {
  return 20 * std::log10(ratio);
}

}  // namespace dorva::test
