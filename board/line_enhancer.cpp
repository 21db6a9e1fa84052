#include "board/line_enhancer.hpp"

#include <algorithm>
#include <cmath>

#include "board/dot_product.hpp"

namespace board {

namespace {

// The predictor spans 2.7 ms (at least 64 taps) and looks 1 ms back: long enough for
// speech-band noise to decorrelate, short against a tone's or a vowel's duration.
constexpr double span_seconds = 0.0027;
constexpr int min_taps = 64;
constexpr double delay_seconds = 0.001;
// The normalised step: small enough that the misadjustment adds little noise, large enough to
// settle on a new tone within a few tenths of a second.
constexpr float normalised_step = 0.01f;

}  // namespace

LineEnhancer::LineEnhancer(double sample_rate_hz)
    : weights_(static_cast<std::size_t>(std::max(
                   min_taps, static_cast<int>(std::lround(sample_rate_hz * span_seconds)))),
               0.0f),
      delay_(std::max(1, static_cast<int>(std::lround(sample_rate_hz * delay_seconds)))),
      step_(normalised_step) {
  history_.assign(2 * (weights_.size() + static_cast<std::size_t>(delay_)), 0.0f);
}

float LineEnhancer::process(float x) {
  const std::size_t span = history_.size() / 2;
  const std::size_t taps = weights_.size();
  // history_[head_ .. head_ + span) holds the last `span` samples, oldest first; the predictor
  // reads the oldest `taps` of them.
  const float* u = history_.data() + head_;
  const float y = dot_product(weights_.data(), u, taps);
  const float e = x - y;
  const float g = step_ * e / static_cast<float>(power_ + 1e-9);
  add_scaled(weights_.data(), u, g, taps);

  // Slide: the oldest sample under the predictor leaves it, the one `delay_` back enters.
  const float leaving = u[0];
  const float entering = u[taps];
  power_ += static_cast<double>(entering) * entering - static_cast<double>(leaving) * leaving;
  if (power_ < 0) power_ = 0;
  history_[head_] = x;
  history_[head_ + span] = x;
  head_ = (head_ + 1) % span;
  return y;
}

}  // namespace board
