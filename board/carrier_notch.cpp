#include "board/carrier_notch.hpp"

#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace board {

namespace {

constexpr double window_seconds = 0.085;
constexpr double prominence_db = 12;
constexpr double held_prominence_db = 6;  // for the carrier already notched: loud speech near
                                          // it lifts its neighbourhood
constexpr int steady_analyses = 7;
// How far from where it was first seen a steady tone may be found: a carrier is far closer, a
// voice's harmonic seldom stays so near.
constexpr double anchor_bins = 0.5;
constexpr double let_go_seconds = 0.5;
constexpr double notch_width_hz = 30;
// How far each new estimate moves the one the notch is tuned to: speech near the carrier pulls
// single estimates a few hertz.
constexpr double estimate_weight = 0.25;
constexpr double fade_seconds = 0.01;
constexpr double lowest_hz = 150;
constexpr double highest_hz = 4000;
constexpr int neighbourhood_bins = 24;

}  // namespace

struct CarrierNotch::Analysis {
  explicit Analysis(std::size_t n) : time(n), freq(n), window(n), power(n / 2 + 1) {
    for (std::size_t i = 0; i < n; ++i)
      window[i] =
          static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                                  static_cast<double>(n)));
    plan =
        fft_create_plan(static_cast<unsigned>(n), time.data(), freq.data(), LIQUID_FFT_FORWARD, 0);
  }
  ~Analysis() { fft_destroy_plan(plan); }
  Analysis(const Analysis&) = delete;
  Analysis& operator=(const Analysis&) = delete;

  std::vector<std::complex<float>> time;
  std::vector<std::complex<float>> freq;
  std::vector<float> window;
  std::vector<float> power;
  std::vector<float> scratch;
  fftplan plan;
};

double CarrierNotch::Biquad::process(double x) {
  const double v = gain * x;
  const double y = v + s1;
  s1 = b1 * v - a1 * y + s2;
  s2 = v - a2 * y;
  return y;
}

double CarrierNotch::Notch::process(double x) {
  if (hz == 0) return x;
  for (Biquad& b : stages) x = b.process(x);
  return x;
}

CarrierNotch::CarrierNotch(double sample_rate_hz)
    : rate_(sample_rate_hz),
      fade_length_(std::max(1, static_cast<int>(std::lround(sample_rate_hz * fade_seconds)))) {
  // The power of two nearest the window's length: 4096 at 48 kHz, 512 at 8 kHz.
  size_ = 256;
  while (static_cast<double>(size_) * std::numbers::sqrt2 < rate_ * window_seconds) size_ *= 2;
  hop_ = size_ / 2;
  history_.assign(size_, 0.0f);
  analysis_ = std::make_unique<Analysis>(size_);
}

CarrierNotch::~CarrierNotch() = default;

CarrierNotch::Notch CarrierNotch::make_notch(double hz) const {
  // Zeros on the unit circle at hz, poles just inside them: -3 dB 50 Hz apart; unity far off.
  Notch n;
  n.hz = hz;
  const double w = 2 * std::numbers::pi * hz / rate_;
  const double r = 1 - std::numbers::pi * notch_width_hz / rate_;
  for (Biquad& b : n.stages) {
    b.b1 = -2 * std::cos(w);
    b.a1 = -2 * r * std::cos(w);
    b.a2 = r * r;
    b.gain = (1 + b.a1 + b.a2) / (2 + b.b1);  // unity at DC
  }
  return n;
}

void CarrierNotch::retune(double hz) {
  if (hz > 0) {
    const Notch fresh = make_notch(hz);
    for (std::size_t i = 0; i < fresh.stages.size(); ++i) {
      Biquad& b = current_.stages[i];
      const double s1 = b.s1;
      const double s2 = b.s2;
      b = fresh.stages[i];
      b.s1 = current_.hz > 0 ? s1 : 0;
      b.s2 = current_.hz > 0 ? s2 : 0;
    }
    current_.hz = hz;
    return;
  }
  // Let go: fade from the notch to the sound as it is.
  previous_ = current_;
  current_ = Notch{};
  fade_left_ = fade_length_;
}

double CarrierNotch::process(double x) {
  history_[head_] = static_cast<float>(x);
  head_ = (head_ + 1) % size_;
  if (++since_ >= hop_) {
    since_ = 0;
    analyse();
  }
  const double y = current_.process(x);
  if (fade_left_ == 0) return y;
  const double old = previous_.process(x);
  const double t = static_cast<double>(fade_left_--) / fade_length_;
  const double s = 0.5 - 0.5 * std::cos(std::numbers::pi * t);  // 1 at the start, 0 at the end
  return y + s * (old - y);
}

void CarrierNotch::analyse() {
  Analysis& a = *analysis_;
  for (std::size_t i = 0; i < size_; ++i)
    a.time[i] = a.window[i] * history_[(head_ + i) % size_];  // oldest first
  fft_execute(a.plan);
  const std::size_t bins = size_ / 2 + 1;
  for (std::size_t k = 0; k < bins; ++k) a.power[k] = std::norm(a.freq[k]) + 1e-30f;
  const double bin_hz = rate_ / static_cast<double>(size_);
  const auto first = static_cast<std::size_t>(lowest_hz / bin_hz);
  const auto last =
      std::min(bins - 2, static_cast<std::size_t>(std::min(highest_hz, rate_ / 2 - 200) / bin_hz));
  // Near the candidate where there is one, else anywhere: the strongest bin.
  std::size_t from = first;
  std::size_t to = last;
  if (candidate_hz_ > 0) {
    const auto c = static_cast<std::size_t>(std::lround(candidate_hz_ / bin_hz));
    from = std::max(first, c - 2);
    to = std::min(last, c + 2);
  }
  std::size_t peak = from;
  for (std::size_t k = from; k <= to; ++k)
    if (a.power[k] > a.power[peak]) peak = k;
  const std::size_t lo = peak > first + neighbourhood_bins ? peak - neighbourhood_bins : first;
  const std::size_t hi = std::min(last, peak + neighbourhood_bins);
  a.scratch.assign(a.power.begin() + static_cast<std::ptrdiff_t>(lo),
                   a.power.begin() + static_cast<std::ptrdiff_t>(hi + 1));
  auto mid = a.scratch.begin() + static_cast<std::ptrdiff_t>(a.scratch.size() / 2);
  std::nth_element(a.scratch.begin(), mid, a.scratch.end());
  const bool held =
      current_.hz > 0 && std::abs(static_cast<double>(peak) * bin_hz - current_.hz) <= 2 * bin_hz;
  const bool tone =
      10 * std::log10(a.power[peak] / *mid) >= (held ? held_prominence_db : prominence_db);
  // Between bins: the vertex of a parabola through the log powers about the peak.
  const double l = std::log(a.power[peak - 1]);
  const double c = std::log(a.power[peak]);
  const double r = std::log(a.power[peak + 1]);
  const double offset = 0.5 * (l - r) / (l - 2 * c + r);
  const double hz = (static_cast<double>(peak) + std::clamp(offset, -0.5, 0.5)) * bin_hz;

  // A candidate stays one while it is a tone within two bins of where it was first seen.
  if (tone && candidate_hz_ > 0 && std::abs(hz - anchor_hz_) <= anchor_bins * bin_hz) {
    candidate_hz_ += estimate_weight * (hz - candidate_hz_);
    ++seen_;
  } else if (tone) {
    candidate_hz_ = anchor_hz_ = hz;
    seen_ = 1;
  } else {
    candidate_hz_ = 0;
    seen_ = 0;
  }
  const bool steady = seen_ >= steady_analyses;
  // Within a hertz the notch is deep enough as it is; further, its coefficients move (the
  // state stays, so there is no fresh start to let the carrier through).
  if (steady && std::abs(candidate_hz_ - current_.hz) > 0.5) retune(candidate_hz_);
  missed_ = steady || (tone && held) ? 0 : missed_ + 1;
  if (current_.hz > 0 && missed_ * static_cast<double>(hop_) / rate_ >= let_go_seconds) retune(0);
}

}  // namespace board
