#include "board/band_filter.hpp"

#include <complex>  // liquid.h takes std::complex for its complex types in C++

#include <liquid/liquid.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace board {

namespace {

// Half the width of each transition band: the passband ends this far inside a -6 dB edge and the
// stopband starts this far outside it.
constexpr double half_transition_hz = 150;

// The stopband level the length is made for: each low-pass's error, added in the difference of
// two, stays below 60 dB with a margin, and its passband ripple is the same small error.
constexpr float design_stopband_db = 70;

}  // namespace

std::string check_band_design(double sample_rate_hz, double cw_pitch_hz) {
  if (!(sample_rate_hz >= min_sample_rate_hz && sample_rate_hz <= max_sample_rate_hz))
    return "sample rate " + std::to_string(std::lround(sample_rate_hz)) +
           " Hz: the filters work from 8000 to 192000 Hz";
  if (!(cw_pitch_hz >= min_cw_pitch_hz && cw_pitch_hz <= max_cw_pitch_hz))
    return "CW pitch " + std::to_string(std::lround(cw_pitch_hz)) +
           " Hz: the CW filter is made for 450 to 2500 Hz";
  return {};
}

BandEdges band_edges(Filter filter, double cw_pitch_hz) {
  switch (filter) {
    case Filter::ssb:
      return {300, 2700};
    case Filter::cw:
      return {cw_pitch_hz - 250, cw_pitch_hz + 250};
    case Filter::thru:
      break;
  }
  return {0, 0};
}

int band_filter_length(double sample_rate_hz) {
  // The Kaiser window's length for the transition width and the stopband level, made odd.
  const float df = static_cast<float>(2 * half_transition_hz / sample_rate_hz);
  const auto n = static_cast<int>(estimate_req_filter_len(df, design_stopband_db));
  return n | 1;
}

namespace {

// A Kaiser-windowed sinc low-pass of `n` taps, -6 dB at `cutoff_hz`, scaled to unity at DC.
std::vector<double> low_pass(int n, double cutoff_hz, double sample_rate_hz) {
  std::vector<float> h(static_cast<std::size_t>(n));
  liquid_firdes_kaiser(static_cast<unsigned>(n), static_cast<float>(cutoff_hz / sample_rate_hz),
                       design_stopband_db, 0.0f, h.data());
  double sum = 0;
  for (const float v : h) sum += v;
  std::vector<double> out(h.size());
  for (std::size_t i = 0; i < h.size(); ++i) out[i] = h[i] / sum;
  return out;
}

}  // namespace

std::vector<float> design_band_filter(Filter filter, double sample_rate_hz, double cw_pitch_hz) {
  if (const std::string why = check_band_design(sample_rate_hz, cw_pitch_hz); !why.empty())
    throw std::invalid_argument(why);
  const int n = band_filter_length(sample_rate_hz);
  std::vector<float> taps(static_cast<std::size_t>(n), 0.0f);
  if (filter == Filter::thru) {
    taps[static_cast<std::size_t>(n / 2)] = 1.0f;
    return taps;
  }
  // A band-pass as the difference of two low-passes: a windowed sinc is down 6 dB exactly at its
  // cutoff, so the edges fall where they are asked for.
  const BandEdges edges = band_edges(filter, cw_pitch_hz);
  const std::vector<double> upper = low_pass(n, edges.high_hz, sample_rate_hz);
  const std::vector<double> lower = low_pass(n, edges.low_hz, sample_rate_hz);
  for (std::size_t i = 0; i < taps.size(); ++i) taps[i] = static_cast<float>(upper[i] - lower[i]);
  return taps;
}

}  // namespace board
