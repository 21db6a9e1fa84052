#include "board/carrier_notch.hpp"

#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace board {

namespace {

constexpr double window_seconds = 0.085;
constexpr double tone_prominence_db = 12;
constexpr double held_prominence_db = 6;  // for a carrier already notched: loud speech near it
                                          // lifts its neighbourhood
constexpr double steady_seconds = 0.3;    // of analyses running that find a candidate
// How far from where it was last a candidate may be found again, and how much its level may
// change: a carrier is far closer, a voice's harmonic seldom stays so near so long.
constexpr double follow_bins = 0.4;
constexpr double level_hold_db = 3;
constexpr double held_search_bins = 1;  // a notched carrier is looked for this far from it
constexpr double held_level_db = 6;     // and not far over the level it had
constexpr double let_go_seconds = 0.5;
constexpr double notch_width_hz = 30;
// How far each new estimate moves the frequency the notch is tuned to, and its drift: speech near
// the carrier pulls single estimates a few hertz.
constexpr double estimate_weight = 0.5;
constexpr double drift_weight = 0.1;
constexpr double fade_seconds = 0.01;
constexpr std::size_t glide_samples = 32;
constexpr double lowest_hz = 150;
constexpr double highest_hz = 4000;
constexpr std::size_t neighbourhood_bins = 24;
constexpr std::size_t most_candidates = 8;

double to_db(double power) {
  return 10 * std::log10(power);
}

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
  mutable std::vector<float> scratch;
  std::vector<bool> taken;  // bins near a notched carrier: no new candidate there
  std::vector<Peak> peaks;
  std::size_t first = 0;
  std::size_t last = 0;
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
  bin_hz_ = rate_ / static_cast<double>(size_);
  history_.assign(size_, 0.0f);
  steady_analyses_ =
      static_cast<int>(std::ceil(steady_seconds * rate_ / static_cast<double>(hop_)));
  analysis_ = std::make_unique<Analysis>(size_);
  const std::size_t bins = size_ / 2 + 1;
  analysis_->first = static_cast<std::size_t>(lowest_hz / bin_hz_);
  analysis_->last =
      std::min(bins - 2, static_cast<std::size_t>(std::min(highest_hz, rate_ / 2 - 200) / bin_hz_));
  analysis_->taken.assign(bins, false);
}

CarrierNotch::~CarrierNotch() = default;

std::array<double, CarrierNotch::most_carriers> CarrierNotch::notched() const {
  std::array<double, most_carriers> hz{};
  for (std::size_t i = 0; i < most_carriers; ++i) hz[i] = slots_[i].current.hz;
  return hz;
}

double CarrierNotch::notched_hz() const {
  for (const Slot& s : slots_)
    if (s.current.hz > 0) return s.current.hz;
  return 0;
}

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

void CarrierNotch::retune(Slot& slot, double hz) const {
  if (hz > 0) {
    const Notch fresh = make_notch(hz);
    for (std::size_t i = 0; i < fresh.stages.size(); ++i) {
      Biquad& b = slot.current.stages[i];
      const double s1 = b.s1;
      const double s2 = b.s2;
      b = fresh.stages[i];
      b.s1 = slot.current.hz > 0 ? s1 : 0;
      b.s2 = slot.current.hz > 0 ? s2 : 0;
    }
    slot.current.hz = hz;
    slot.missed = 0;
    return;
  }
  // Let go: fade from the notch to the sound as it is.
  slot.previous = slot.current;
  slot.current = Notch{};
  slot.fade_left = fade_length_;
}

double CarrierNotch::process(double heard, double sound) {
  history_[head_] = static_cast<float>(heard);
  head_ = (head_ + 1) % size_;
  if (++since_ >= hop_) {
    since_ = 0;
    analyse();
  }
  // A drifting carrier is followed between analyses too: each notch glides by its drift.
  if (since_ % glide_samples == 0)
    for (Slot& s : slots_)
      if (s.current.hz > 0 && s.drift_hz != 0)
        retune(s, s.current.hz +
                      s.drift_hz * static_cast<double>(glide_samples) / static_cast<double>(hop_));
  double y = sound;
  for (Slot& s : slots_) {
    const double in = y;
    y = s.current.process(in);
    if (s.fade_left == 0) continue;
    const double old = s.previous.process(in);
    const double t = static_cast<double>(s.fade_left--) / fade_length_;
    const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * t);  // 1 at the start, 0 at the end
    y += w * (old - y);
  }
  return y;
}

double CarrierNotch::prominence_db(std::size_t bin) const {
  const Analysis& a = *analysis_;
  const std::size_t lo = bin > a.first + neighbourhood_bins ? bin - neighbourhood_bins : a.first;
  const std::size_t hi = std::min(a.last, bin + neighbourhood_bins);
  a.scratch.assign(a.power.begin() + static_cast<std::ptrdiff_t>(lo),
                   a.power.begin() + static_cast<std::ptrdiff_t>(hi + 1));
  auto mid = a.scratch.begin() + static_cast<std::ptrdiff_t>(a.scratch.size() / 2);
  std::nth_element(a.scratch.begin(), mid, a.scratch.end());
  return to_db(a.power[bin] / *mid);
}

CarrierNotch::Peak CarrierNotch::peak_at(std::size_t bin) const {
  const Analysis& a = *analysis_;
  // Between bins: the vertex of a parabola through the log powers about the peak.
  const double l = std::log(a.power[bin - 1]);
  const double c = std::log(a.power[bin]);
  const double r = std::log(a.power[bin + 1]);
  const double offset = 0.5 * (l - r) / (l - 2 * c + r);
  return {bin, (static_cast<double>(bin) + std::clamp(offset, -0.5, 0.5)) * bin_hz_,
          to_db(a.power[bin]), prominence_db(bin)};
}

void CarrierNotch::analyse() {
  Analysis& a = *analysis_;
  for (std::size_t i = 0; i < size_; ++i)
    a.time[i] = a.window[i] * history_[(head_ + i) % size_];  // oldest first
  fft_execute(a.plan);
  for (std::size_t k = 0; k < a.power.size(); ++k) a.power[k] = std::norm(a.freq[k]) + 1e-30f;
  std::fill(a.taken.begin(), a.taken.end(), false);

  // Each notched carrier, where it is: followed while it is there, let go when long gone.
  const auto span = static_cast<std::size_t>(held_search_bins);
  for (Slot& s : slots_) {
    if (s.current.hz == 0) continue;
    const auto c = static_cast<std::size_t>(std::lround(s.current.hz / bin_hz_));
    const std::size_t from = std::max(a.first + 1, c > span ? c - span : 0);
    const std::size_t to = std::min(a.last, c + span);
    for (std::size_t k = from > span ? from - span : 0; k <= std::min(a.last, to + span); ++k)
      a.taken[k] = true;
    std::size_t peak = from;
    for (std::size_t k = from; k <= to; ++k)
      if (a.power[k] > a.power[peak]) peak = k;
    const Peak p = peak_at(peak);
    // Speech in its bin lifts it, silence around it does not lower it: a peak well over the
    // carrier's level is a voice's harmonic passing by.
    if (p.prominence_db >= held_prominence_db && p.level_db - s.level_db <= held_level_db) {
      // Where it is going: what it was, moved by its drift, towards where it was found.
      // The spectrum tells where the carrier was half a window (a hop) ago; it has drifted on
      // since, and the notch has glided with it.
      const double predicted = s.current.hz;
      const double off = p.hz + s.drift_hz - predicted;
      s.drift_hz += drift_weight * off;
      s.level_db += drift_weight * (std::min(p.level_db, s.level_db + 1) - s.level_db);
      const double hz = predicted + estimate_weight * off;
      // Within a tenth of a hertz the notch is deep enough as it is.
      if (std::abs(hz - s.current.hz) > 0.1) retune(s, hz);
      s.missed = 0;
    } else if (++s.missed * static_cast<double>(hop_) / rate_ >= let_go_seconds) {
      retune(s, 0);
    }
  }

  // The tones elsewhere: local peaks well over their neighbourhood.
  a.peaks.clear();
  for (std::size_t k = a.first + 1; k < a.last; ++k)
    if (!a.taken[k] && a.power[k] > a.power[k - 1] && a.power[k] >= a.power[k + 1] &&
        prominence_db(k) >= tone_prominence_db)
      a.peaks.push_back(peak_at(k));

  // A candidate goes on while a tone is found near where it was, at the level it had.
  std::vector<Candidate> next;
  std::vector<bool> used(a.peaks.size(), false);
  for (const Candidate& c : candidates_) {
    for (std::size_t i = 0; i < a.peaks.size(); ++i) {
      const Peak& p = a.peaks[i];
      if (used[i] || std::abs(p.hz - c.hz) > follow_bins * bin_hz_ ||
          std::abs(p.level_db - c.level_db) > level_hold_db)
        continue;
      used[i] = true;
      next.push_back({p.hz, c.level_db, c.seen + 1});
      break;
    }
  }
  for (std::size_t i = 0; i < a.peaks.size() && next.size() < most_candidates; ++i)
    if (!used[i]) next.push_back({a.peaks[i].hz, a.peaks[i].level_db, 1});
  candidates_.clear();
  for (const Candidate& c : next) {
    if (c.seen < steady_analyses_) {
      candidates_.push_back(c);
      continue;
    }
    // Steady: a free notch takes it, or the one whose carrier has been missing longest.
    Slot* best = nullptr;
    for (Slot& s : slots_)
      if (s.current.hz == 0 || s.missed > 0)
        if (!best || (best->current.hz > 0 && (s.current.hz == 0 || s.missed > best->missed)))
          best = &s;
    if (!best) continue;
    if (best->current.hz > 0) best->current = Notch{};  // a fresh carrier: a fresh notch
    retune(*best, c.hz);
    best->level_db = c.level_db;
    best->drift_hz = 0;
  }
}

}  // namespace board
