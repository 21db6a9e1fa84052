#include "board/speex_denoiser.hpp"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace board {

namespace {

constexpr double frame_seconds = 0.0025;
constexpr int noise_suppress_db = -25;
constexpr float lifted_peak = 0.5f;   // of full scale
constexpr float most_lift = 4096.0f;  // 72 dB
constexpr double raise_after_seconds = 1.0;
// The dry share: the loudest and the quietest 10 ms of the last second, the ratio between them
// from 35 dB (all filtered) to 50 dB (all dry), towards filtered within 20 ms, towards dry over
// 200 ms.
constexpr double part_seconds = 0.01;
constexpr double window_seconds = 1.0;
constexpr double all_filtered_db = 35;
constexpr double all_dry_db = 50;
constexpr double to_filtered_seconds = 0.02;
constexpr double to_dry_seconds = 0.2;

}  // namespace

int SpeexDenoiser::frame_samples(double sample_rate_hz) {
  return static_cast<int>(std::max(16L, std::lround(sample_rate_hz * frame_seconds)));
}

SpeexDenoiser::SpeexDenoiser(double sample_rate_hz, bool whole_frames)
    : whole_frames_(whole_frames), lift_(most_lift), previous_lift_(most_lift) {
  const auto n = static_cast<std::size_t>(frame_samples(sample_rate_hz));
  state_ = speex_preprocess_state_init(static_cast<int>(n), static_cast<int>(sample_rate_hz));
  if (!state_) throw std::runtime_error("libspeexdsp: no preprocessor for this rate");
  int on = 1;
  int off = 0;
  int suppress = noise_suppress_db;
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
  frame_.assign(n, 0);
  gathered_.assign(n, 0.0f);
  ready_.assign(n, 0.0f);
  dry_.assign(n, 0.0f);
  const double frame_s = static_cast<double>(n) / sample_rate_hz;
  frames_per_part_ = std::max(1, static_cast<int>(std::lround(part_seconds / frame_s)));
  const double part_s = frames_per_part_ * frame_s;
  powers_.assign(static_cast<std::size_t>(std::max(1L, std::lround(window_seconds / part_s))), 0.0);
  to_filtered_step_ = static_cast<float>(std::min(1.0, part_s / to_filtered_seconds));
  to_dry_step_ = static_cast<float>(std::min(1.0, part_s / to_dry_seconds));
  raise_after_frames_ = std::max(
      1,
      static_cast<int>(std::lround(raise_after_seconds * sample_rate_hz / static_cast<double>(n))));
}

SpeexDenoiser::~SpeexDenoiser() {
  speex_preprocess_state_destroy(state_);
}

void SpeexDenoiser::run(std::span<const float> in, std::span<float> out) {
  const std::size_t n = frame_.size();
  if (whole_frames_) {
    if (in.size() % n != 0 || out.size() != in.size())
      throw std::invalid_argument("SpeexDenoiser: not whole frames");
    for (std::size_t at = 0; at < in.size(); at += n)
      run_frame(in.subspan(at, n), out.subspan(at, n));
    return;
  }
  for (std::size_t i = 0; i < in.size(); ++i) {
    out[i] = ready_[at_];
    gathered_[at_] = in[i];
    if (++at_ < n) continue;
    at_ = 0;
    run_frame(gathered_, ready_);
  }
}

void SpeexDenoiser::run_frame(std::span<const float> in, std::span<float> out) {
  float peak = 0;
  for (const float v : in) peak = std::max(peak, std::abs(v));
  // Down at once for a louder frame, up a step after a second's quiet.
  while (lift_ > 1 && peak * lift_ > lifted_peak) lift_ /= 2;
  if (lift_ < most_lift && peak * lift_ * 4 <= lifted_peak) {
    if (++quiet_frames_ >= raise_after_frames_) lift_ *= 2, quiet_frames_ = 0;
  } else {
    quiet_frames_ = 0;
  }
  // Full scale held there, never wrapped.
  for (std::size_t i = 0; i < frame_.size(); ++i)
    frame_[i] = static_cast<std::int16_t>(
        std::lround(std::clamp(in[i] * lift_, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
  speex_preprocess_run(state_, frame_.data());
  const float share = next_dry_share(in);
  // What comes out is the frame before this one, which went in at the lift it had then; its
  // dry share moves along the frame from the last one's to this one's.
  const float down = 1.0f / (32768.0f * previous_lift_);
  const float step = (share - dry_share_) / static_cast<float>(frame_.size());
  for (std::size_t i = 0; i < frame_.size(); ++i) {
    const float w = dry_share_ + step * static_cast<float>(i + 1);
    out[i] = w * dry_[i] + (1 - w) * (static_cast<float>(frame_[i]) * down);
  }
  dry_share_ = share;
  std::copy(in.begin(), in.end(), dry_.begin());
  previous_lift_ = lift_;
}

float SpeexDenoiser::next_dry_share(std::span<const float> in) {
  for (const float v : in) part_power_ += static_cast<double>(v) * v;
  if (++part_frames_ < frames_per_part_) return dry_share_;
  powers_[power_at_] = part_power_;
  power_at_ = (power_at_ + 1) % powers_.size();
  filled_ = std::min(filled_ + 1, powers_.size());
  part_power_ = 0;
  part_frames_ = 0;
  // Until a second has been heard, the parts heard so far.
  const auto heard = powers_.begin() + static_cast<std::ptrdiff_t>(filled_);
  const auto [quietest, loudest] = std::minmax_element(powers_.begin(), heard);
  constexpr double tiny = 1e-30;
  const double ratio_db = 10 * std::log10((*loudest + tiny) / (*quietest + tiny));
  const auto target = static_cast<float>(
      std::clamp((ratio_db - all_filtered_db) / (all_dry_db - all_filtered_db), 0.0, 1.0));
  return std::clamp(target, dry_share_ - to_filtered_step_, dry_share_ + to_dry_step_);
}

}  // namespace board
