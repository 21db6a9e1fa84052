#include "board/band_filter.hpp"

#include <liquid/liquid.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace board {

namespace {

// The passband ripple asked of the design, and the gain that centres it on 0 dB.
constexpr float passband_ripple_db = 0.2f;
constexpr float stopband_db = 65.0f;
// What each design must reach 300 Hz outside its -6 dB edges (the goal is 60).
constexpr double wanted_stopband_db = 62.0;

struct Design {
  std::vector<float> b;
  std::vector<float> a;
};

// liquid's elliptic band-pass of `order` (the low-pass prototype's): `upper_hz` is its upper
// passband edge, `centre_hz` the geometric centre of the band.
Design elliptic(int order, double upper_hz, double centre_hz, double rate) {
  const auto n = static_cast<unsigned>(order);
  const unsigned sections = 2 * (n / 2 + n % 2);
  Design d{std::vector<float>(3 * sections), std::vector<float>(3 * sections)};
  liquid_iirdes(LIQUID_IIRDES_ELLIP, LIQUID_IIRDES_BANDPASS, LIQUID_IIRDES_SOS, n,
                static_cast<float>(upper_hz / rate), static_cast<float>(centre_hz / rate),
                passband_ripple_db, stopband_db, d.b.data(), d.a.data());
  return d;
}

std::complex<double> design_response(const Design& d, double hz, double rate) {
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / rate);
  std::complex<double> h = 1;
  for (std::size_t s = 0; s < d.b.size(); s += 3) {
    const std::complex<double> num = static_cast<double>(d.b[s]) +
                                     static_cast<double>(d.b[s + 1]) * z1 +
                                     static_cast<double>(d.b[s + 2]) * z1 * z1;
    const std::complex<double> den = static_cast<double>(d.a[s]) +
                                     static_cast<double>(d.a[s + 1]) * z1 +
                                     static_cast<double>(d.a[s + 2]) * z1 * z1;
    h *= num / den;
  }
  return h;
}

double level_db(const Design& d, double hz, double rate) {
  return 20 * std::log10(std::abs(design_response(d, hz, rate)) + 1e-300);
}

// Where the response crosses -6 dB between `inside` (above it) and `outside` (below).
double crossing(const Design& d, double inside, double outside, double rate) {
  for (int i = 0; i < 40; ++i) {
    const double mid = (inside + outside) / 2;
    (level_db(d, mid, rate) > -6 ? inside : outside) = mid;
  }
  return (inside + outside) / 2;
}

// The worst level 300 Hz and more outside the edges, on a 2 Hz grid to the Nyquist frequency.
double stopband_level_db(const Design& d, const BandEdges& e, double rate) {
  double worst = -400;
  for (double f = 1; f < rate / 2; f += 2)
    if (f <= e.low_hz - 300 || f >= e.high_hz + 300) worst = std::max(worst, level_db(d, f, rate));
  return worst;
}

// The design of `order` whose -6 dB points are `want`: the prototype's upper edge and centre
// moved by what the last try missed by.
Design fit_edges(int order, const BandEdges& want, double rate) {
  double upper = want.high_hz;
  double centre = std::sqrt(want.low_hz * want.high_hz);
  Design d;
  for (int i = 0; i < 30; ++i) {
    d = elliptic(order, upper, centre, rate);
    const double mid = centre;
    const double lo = crossing(d, mid, std::max(1.0, want.low_hz - 300), rate);
    const double hi = crossing(d, mid, std::min(rate / 2 - 1, want.high_hz + 300), rate);
    if (std::abs(lo - want.low_hz) < 0.01 && std::abs(hi - want.high_hz) < 0.01) break;
    centre *= std::sqrt(want.low_hz * want.high_hz / (lo * hi));
    upper += want.high_hz - hi;
  }
  return d;
}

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

double band_centre_hz(Filter filter, double cw_pitch_hz) {
  switch (filter) {
    case Filter::ssb:
      return 1500;
    case Filter::cw:
      return cw_pitch_hz;
    case Filter::thru:
      break;
  }
  return 1000;
}

BandFilter::BandFilter(Filter filter, double sample_rate_hz, double cw_pitch_hz)
    : filter_(filter), rate_(sample_rate_hz), centre_hz_(band_centre_hz(filter, cw_pitch_hz)) {
  if (const std::string why = check_band_design(sample_rate_hz, cw_pitch_hz); !why.empty())
    throw std::invalid_argument(why);
  if (filter == Filter::thru) return;
  const BandEdges edges = band_edges(filter, cw_pitch_hz);
  Design d;
  for (int order = 4;; order += 2) {
    d = fit_edges(order, edges, sample_rate_hz);
    if (stopband_level_db(d, edges, sample_rate_hz) <= -wanted_stopband_db || order >= 16) break;
  }
  for (std::size_t s = 0; s < d.b.size(); s += 3) {
    const double a0 = d.a[s];
    // The first section also lifts the whole by half the ripple: it then lies within +/- 0.1 dB.
    const double g = s == 0 ? std::pow(10.0, passband_ripple_db / 40.0) / a0 : 1 / a0;
    sections_.push_back(
        {d.b[s] * g, d.b[s + 1] * g, d.b[s + 2] * g, d.a[s + 1] / a0, d.a[s + 2] / a0});
  }
}

double BandFilter::process(double x) {
  for (Section& s : sections_) {
    const double y = s.b0 * x + s.s1;
    s.s1 = s.b1 * x - s.a1 * y + s.s2;
    s.s2 = s.b2 * x - s.a2 * y;
    x = y;
  }
  return x;
}

void BandFilter::reset() {
  for (Section& s : sections_) s.s1 = s.s2 = 0;
}

std::complex<double> BandFilter::response(double hz) const {
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / rate_);
  std::complex<double> h = 1;
  for (const Section& s : sections_)
    h *= (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
  return h;
}

double BandFilter::centre_delay_s() const {
  if (sections_.empty()) return 0;
  const double d = 0.5;
  const double turn = std::arg(response(centre_hz_ + d) / response(centre_hz_ - d));
  return -turn / (2 * std::numbers::pi * 2 * d);
}

}  // namespace board
