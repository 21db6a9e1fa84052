// The filter board's sound path: what the board's command state does to the audio.
//
//   input -> noise filtering (on/off) -> band filter (THRU, SSB, CW) -> attenuation -> output
//
// Noise filtering is the line enhancer unless the settings ask for spectral subtraction.
// Samples go through one block at a time, in place, at one sample rate. The state is set between
// blocks (set_state) and acts from the next sample on: a change of attenuation, filter or noise
// filtering is made as a raised-cosine ramp of fade_samples() (2.5 ms), so it is complete within
// a block of that length and makes no click. The three band filters read one shared history and
// delay alike, so a filter switch fades from one's output to the other's with both settled; a
// switch asked for during a fade starts when that fade ends. The attenuation is exact: 10^(-dB/20).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "board/band_filter.hpp"
#include "board/filter_board.hpp"
#include "board/line_enhancer.hpp"
#include "board/spectral_denoiser.hpp"

namespace board {

enum class NoiseMethod : std::uint8_t {
  line_enhancer,  // LineEnhancer: no delay
  spectral,       // SpectralDenoiser: one frame's delay, for the whole path
};

struct ChainSettings {
  double sample_rate_hz = 48000;
  double cw_pitch_hz = default_cw_pitch_hz;
  NoiseMethod noise_method = NoiseMethod::line_enhancer;
};

// A value that moves to a new target along a raised-cosine ramp.
class Ramp {
 public:
  Ramp(float value, int length)
      : from_(value), to_(value), length_(length), position_(length), current_(value) {}
  void set_target(float target);
  void jump_to(float value) { from_ = to_ = current_ = value, position_ = length_; }
  float next();  // the value for the next sample
  bool moving() const { return position_ < length_; }
  float target() const { return to_; }

 private:
  float from_;
  float to_;
  int length_;
  int position_;
  float current_;
};

class DspChain {
 public:
  explicit DspChain(const ChainSettings& settings);
  ~DspChain();
  DspChain(const DspChain&) = delete;
  DspChain& operator=(const DspChain&) = delete;

  void set_state(const BoardState& state);
  // The state at once, without a ramp: for the start, when the state is known before the sound.
  void start_in(const BoardState& state);
  void process(std::span<float> block);

  const ChainSettings& settings() const { return settings_; }
  // From input to output, in samples: the band filters' group delay and, with spectral noise
  // filtering, its frame (the line enhancer adds none). The same with noise filtering off.
  int delay_samples() const { return taps_ / 2 + noise_delay_; }
  int fade_samples() const { return fade_samples_; }
  static float attenuation_gain(int attenuation_db);

 private:
  float band_output(Filter filter, const float* window) const;

  ChainSettings settings_;
  int taps_;
  int fade_samples_;
  // The band filters' input, written twice so that the last taps_ samples lie in one run.
  std::vector<float> history_;
  std::size_t head_ = 0;
  std::array<std::vector<float>, 3> bands_;  // reversed taps by Filter; THRU reads the middle
  LineEnhancer enhancer_;
  std::unique_ptr<SpectralDenoiser> denoiser_;  // when the method is spectral
  int noise_delay_ = 0;
  std::vector<float> dry_;  // the input, delayed as the denoiser delays it
  std::size_t dry_at_ = 0;
  Ramp gain_;
  Ramp noise_mix_;  // 0: the input as it is, 1: the enhancer's output
  Ramp band_mix_;   // 0: from_filter_, 1: to_filter_
  Filter from_filter_ = Filter::thru;
  Filter to_filter_ = Filter::thru;
  Filter wanted_filter_ = Filter::thru;
};

}  // namespace board
