#include "board/speech_denoiser.hpp"

#include <complex>  // liquid.h takes std::complex for its complex types in C++

#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace board {

namespace {

constexpr double frame_seconds = 0.005;
constexpr float min_gain = 0.1f;            // -20 dB
constexpr float decision_directed = 0.98f;  // weight of the last frame's clean estimate
constexpr float power_smoothing = 0.7f;
constexpr double noise_rise_db_per_s = 3.0;
constexpr int median_half_width = 8;  // bins either side

int frame_length(double rate) {
  int n = 64;
  while (n < rate * frame_seconds) n *= 2;
  return n;
}

}  // namespace

struct SpeechDenoiser::Plans {
  fftplan forward = nullptr;
  fftplan backward = nullptr;
  ~Plans() {
    if (forward) fft_destroy_plan(forward);
    if (backward) fft_destroy_plan(backward);
  }
};

SpeechDenoiser::SpeechDenoiser(double sample_rate_hz)
    : frame_(frame_length(sample_rate_hz)), hop_(frame_ / 2), plans_(std::make_unique<Plans>()) {
  const auto n = static_cast<std::size_t>(frame_);
  window_.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    window_[i] = static_cast<float>(
        std::sin(std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(n)));
  input_.assign(n, 0.0f);
  ola_.assign(n, 0.0f);
  time_.assign(n, 0.0f);
  freq_.assign(n, 0.0f);
  const std::size_t bins = n / 2 + 1;
  smoothed_.assign(bins, 0.0f);
  noise_.assign(bins, 0.0f);
  previous_clean_.assign(bins, 0.0f);
  gains_.assign(bins, 0.0f);
  const double frames_per_s = sample_rate_hz / hop_;
  rise_per_frame_ = static_cast<float>(std::pow(10.0, noise_rise_db_per_s / 10.0 / frames_per_s));
  plans_->forward =
      fft_create_plan(static_cast<unsigned>(n), time_.data(), freq_.data(), LIQUID_FFT_FORWARD, 0);
  plans_->backward =
      fft_create_plan(static_cast<unsigned>(n), freq_.data(), time_.data(), LIQUID_FFT_BACKWARD, 0);
}

SpeechDenoiser::~SpeechDenoiser() = default;

float SpeechDenoiser::process(float x) {
  const auto h = static_cast<std::size_t>(hop_);
  const auto p = static_cast<std::size_t>(pos_);
  const float out = ola_[p];
  input_[h + p] = x;
  if (++pos_ == hop_) {
    pos_ = 0;
    run_frame();
  }
  return out;
}

void SpeechDenoiser::run_frame() {
  const auto n = static_cast<std::size_t>(frame_);
  const auto h = static_cast<std::size_t>(hop_);
  for (std::size_t i = 0; i < n; ++i) time_[i] = window_[i] * input_[i];
  fft_execute(plans_->forward);
  const std::size_t bins = n / 2 + 1;
  for (std::size_t k = 0; k < bins; ++k) {
    const float power = std::norm(freq_[k]);
    smoothed_[k] = first_ ? power : power_smoothing * smoothed_[k] + (1 - power_smoothing) * power;
  }
  // The noise: the median of the neighbourhood, at the lowest it has been.
  for (std::size_t k = 0; k < bins; ++k) {
    const std::size_t lo = k >= median_half_width ? k - median_half_width : 0;
    const std::size_t hi = std::min(bins, k + median_half_width + 1);
    scratch_.assign(smoothed_.begin() + static_cast<std::ptrdiff_t>(lo),
                    smoothed_.begin() + static_cast<std::ptrdiff_t>(hi));
    auto mid = scratch_.begin() + static_cast<std::ptrdiff_t>(scratch_.size() / 2);
    std::nth_element(scratch_.begin(), mid, scratch_.end());
    // The median of exponentially distributed bin powers is ln 2 of their mean.
    const float level = *mid / std::numbers::ln2_v<float>;
    noise_[k] = first_ ? level : std::min(level, noise_[k] * rise_per_frame_);
  }
  first_ = false;
  for (std::size_t k = 0; k < bins; ++k) {
    const float power = std::norm(freq_[k]);
    const float nk = std::max(noise_[k], 1e-20f);
    const float posterior = power / nk;
    const float prior = decision_directed * previous_clean_[k] / nk +
                        (1 - decision_directed) * std::max(posterior - 1, 0.0f);
    gains_[k] = std::max(prior / (1 + prior), min_gain);
    previous_clean_[k] = gains_[k] * gains_[k] * power;
  }
  // A tone's or a harmonic's energy spreads over its neighbouring bins: each bin takes the
  // largest gain of itself and its neighbours, so that the skirts go through with the peak.
  for (std::size_t k = 0; k < bins; ++k) {
    const float left = k > 0 ? gains_[k - 1] : 0.0f;
    const float right = k + 1 < bins ? gains_[k + 1] : 0.0f;
    freq_[k] *= std::max({left, gains_[k], right});
    if (k > 0 && k < n - k) freq_[n - k] = std::conj(freq_[k]);
  }
  fft_execute(plans_->backward);
  // Slide the overlap-add and the input by a hop, then add this frame (liquid's inverse is
  // unscaled: 1/n).
  std::copy(ola_.begin() + static_cast<std::ptrdiff_t>(h), ola_.end(), ola_.begin());
  std::fill(ola_.begin() + static_cast<std::ptrdiff_t>(n - h), ola_.end(), 0.0f);
  const float scale = 1.0f / static_cast<float>(n);
  for (std::size_t i = 0; i < n; ++i) ola_[i] += window_[i] * time_[i].real() * scale;
  std::copy(input_.begin() + static_cast<std::ptrdiff_t>(h), input_.end(), input_.begin());
}

}  // namespace board
