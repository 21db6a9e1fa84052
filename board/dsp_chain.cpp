#include "board/dsp_chain.hpp"

#include <cmath>

#include <numbers>
#include <stdexcept>
#include <utility>
#include "board/dot_product.hpp"

namespace board {

namespace {

constexpr double fade_seconds = 0.0025;

std::size_t index_of(Filter filter) {
  return static_cast<std::size_t>(filter);
}

}  // namespace

void Ramp::set_target(float target) {
  if (target == to_) return;
  from_ = current_;
  to_ = target;
  position_ = 0;
}

float Ramp::next() {
  if (position_ >= length_) return current_ = to_;
  ++position_;
  const double phase = std::numbers::pi * position_ / length_;
  const double s = 0.5 - 0.5 * std::cos(phase);
  current_ = from_ + static_cast<float>(s) * (to_ - from_);
  return current_;
}

DspChain::DspChain(const ChainSettings& settings)
    : settings_(settings),
      taps_(band_filter_length(settings.sample_rate_hz)),
      fade_samples_(
          std::max(1, static_cast<int>(std::lround(settings.sample_rate_hz * fade_seconds)))),
      enhancer_(settings.sample_rate_hz),
      gain_(1.0f, fade_samples_),
      noise_mix_(0.0f, fade_samples_),
      band_mix_(1.0f, fade_samples_) {
  if (const std::string why = check_band_design(settings.sample_rate_hz, settings.cw_pitch_hz);
      !why.empty())
    throw std::invalid_argument(why);
  if (settings.noise_method == NoiseMethod::spectral) {
    denoiser_ = std::make_unique<SpectralDenoiser>(settings.sample_rate_hz);
    noise_delay_ = denoiser_->delay();
    dry_.assign(static_cast<std::size_t>(noise_delay_), 0.0f);
  }
  history_.assign(2 * static_cast<std::size_t>(taps_), 0.0f);
  for (const Filter f : {Filter::ssb, Filter::cw}) {
    std::vector<float> h = design_band_filter(f, settings.sample_rate_hz, settings.cw_pitch_hz);
    // The history is read oldest first: the taps go in reversed.
    bands_[index_of(f)].assign(h.rbegin(), h.rend());
  }
}

DspChain::~DspChain() = default;

float DspChain::attenuation_gain(int attenuation_db) {
  return static_cast<float>(std::pow(10.0, -attenuation_db / 20.0));
}

void DspChain::set_state(const BoardState& state) {
  gain_.set_target(attenuation_gain(state.attenuation_db));
  noise_mix_.set_target(state.noise_filtering ? 1.0f : 0.0f);
  wanted_filter_ = state.filter;
}

void DspChain::start_in(const BoardState& state) {
  gain_.jump_to(attenuation_gain(state.attenuation_db));
  noise_mix_.jump_to(state.noise_filtering ? 1.0f : 0.0f);
  wanted_filter_ = from_filter_ = to_filter_ = state.filter;
  band_mix_.jump_to(1.0f);
}

float DspChain::band_output(Filter filter, const float* window) const {
  if (filter == Filter::thru) return window[taps_ / 2];
  return dot_product(bands_[index_of(filter)].data(), window, static_cast<std::size_t>(taps_));
}

void DspChain::process(std::span<float> block) {
  for (float& sample : block) {
    if (!band_mix_.moving() && wanted_filter_ != to_filter_) {
      from_filter_ = to_filter_;
      to_filter_ = wanted_filter_;
      band_mix_ = Ramp(0.0f, fade_samples_);
      band_mix_.set_target(1.0f);
    }
    float x = sample;
    float filtered = 0;
    if (denoiser_) {
      filtered = denoiser_->process(x);
      std::swap(x, dry_[dry_at_]);  // x becomes the input of one frame ago
      dry_at_ = (dry_at_ + 1) % dry_.size();
    } else {
      filtered = enhancer_.process(x);
    }
    const float mix = noise_mix_.next();
    const float v = x + mix * (filtered - x);
    const auto n = static_cast<std::size_t>(taps_);
    history_[head_] = v;
    history_[head_ + n] = v;
    head_ = (head_ + 1) % n;
    const float* window = history_.data() + head_;  // the last taps_ samples, oldest first
    const float b = band_mix_.next();
    float y = band_output(to_filter_, window);
    if (b < 1.0f) y = b * y + (1.0f - b) * band_output(from_filter_, window);
    sample = gain_.next() * y;
  }
}

}  // namespace board
