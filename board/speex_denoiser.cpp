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
  // What comes out is the frame before this one, which went in at the lift it had then.
  const float down = 1.0f / (32768.0f * previous_lift_);
  for (std::size_t i = 0; i < frame_.size(); ++i) out[i] = frame_[i] * down;
  previous_lift_ = lift_;
}

}  // namespace board
