/*
 * Samples pass one at a time, while the library filters whole frames. One index both fills
 * gathered_ and plays ready_, so the buffers share one length. A full frame is filtered in place
 * as 16-bit samples and becomes the next one played.
 */
#include "board/speex_denoiser.hpp"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace board {

namespace {

constexpr double frame_seconds = 0.0025;
constexpr int noise_suppress_db = -25;

}  // namespace

SpeexDenoiser::SpeexDenoiser(double sample_rate_hz) {
  // 48000 Hz gives 120 samples and 8000 Hz gives 20; below 6400 Hz the floor of 16 holds.
  const auto n =
      static_cast<std::size_t>(std::max(16L, std::lround(sample_rate_hz * frame_seconds)));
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
}

SpeexDenoiser::~SpeexDenoiser() {
  speex_preprocess_state_destroy(state_);
}

float SpeexDenoiser::process(float x) {
  // Read before a completed frame overwrites ready_; the first frame's worth of calls returns the
  // initial zeros.
  const float out = ready_[at_];
  gathered_[at_] = x;
  if (++at_ < frame_.size()) return out;
  at_ = 0;
  // The preprocessor takes 16-bit samples: full scale held there, never wrapped.
  for (std::size_t i = 0; i < frame_.size(); ++i)
    frame_[i] = static_cast<std::int16_t>(
        std::lround(std::clamp(gathered_[i], -1.0f, 32767.0f / 32768.0f) * 32768.0f));
  speex_preprocess_run(state_, frame_.data());
  for (std::size_t i = 0; i < frame_.size(); ++i) ready_[i] = frame_[i] / 32768.0f;
  return out;
}

}  // namespace board
