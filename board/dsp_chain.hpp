// The filter board's sound path: what the board's command state does to the audio.
//
//   input -> band filter (THRU, SSB, CW), with or without noise filtering -> attenuation -> output
//
// Each band filter is a lane of its own, all fed the same input and all running all the time, so
// that a switch fades from one lane's settled output to the other's. A lane holds its band
// filter twice: on the input as it is (noise filtering off) and on the input through the lane's
// noise filter (on). The noise filter differs by mode: on CW the signal is a tone and the line
// enhancer (a tracking narrow filter that opens at the keying) keeps it; on SSB and THRU it is
// speech, and the speech noise filter (libspeexdsp's noise suppression, with a notch for a steady
// carrier) keeps it; the settings can force one method for every lane. The noise-filtered output is
// held by a LevelGuard to the level of the same lane without noise filtering, delayed alike: noise
// filtering never makes anything louder.
//
// Samples go through one block at a time, in place, at one sample rate. The state is set between
// blocks (set_state) and acts from the next sample on: a change of attenuation, filter or noise
// filtering is made as a raised-cosine ramp of fade_samples() (2.5 ms), so it is complete within
// a block of that length and makes no click; a switch asked for during a fade starts when that
// fade ends. The attenuation is exact: 10^(-dB/20).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "board/band_filter.hpp"
#include "board/carrier_notch.hpp"
#include "board/filter_board.hpp"
#include "board/level_guard.hpp"
#include "board/line_enhancer.hpp"
#include "board/speech_denoiser.hpp"
#include "board/speex_denoiser.hpp"

namespace board {

enum class NoiseMethod : std::uint8_t {
  by_mode,        // the line enhancer on CW, libspeexdsp's on SSB and THRU
  line_enhancer,  // LineEnhancer everywhere: 3 ms of delay
  spectral,       // SpeechDenoiser (spectral subtraction) everywhere: one frame's delay
  speex,          // SpeexDenoiser everywhere: two 2.5 ms frames' delay
};

struct ChainSettings {
  double sample_rate_hz = 48000;
  double cw_pitch_hz = default_cw_pitch_hz;
  NoiseMethod noise_method = NoiseMethod::by_mode;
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
  // The noise filter a lane uses (never by_mode) and the samples it delays the sound by.
  NoiseMethod noise_method(Filter filter) const;
  int noise_delay_samples(Filter filter) const;
  // From input to output at the band's centre, in seconds, in `state`; and the most of it in any
  // state.
  double delay_s(const BoardState& state) const;
  double most_delay_s() const;
  int fade_samples() const { return fade_samples_; }
  static float attenuation_gain(int attenuation_db);
  // The carrier the speech lanes' notch takes out (not CW's, whose signal is a carrier), 0 when
  // none.
  double notched_hz() const { return notch_ ? notch_->notched_hz() : 0; }

 private:
  struct Lane;
  double lane_output(Lane& lane, double x, double mix);

  ChainSettings settings_;
  int fade_samples_;
  std::unique_ptr<LineEnhancer> enhancer_;  // each when a lane uses it
  std::unique_ptr<SpeechDenoiser> spectral_;
  std::unique_ptr<SpeexDenoiser> speex_;
  std::unique_ptr<CarrierNotch> notch_;  // after the speech noise filter, whichever it is
  std::array<double, 4> noise_out_{};    // this sample's output of each noise filter, by method
  double notched_out_ = 0;               // and of the speech filter through the notch
  std::array<std::unique_ptr<Lane>, 3> lanes_;  // by Filter
  Ramp gain_;
  Ramp noise_mix_;  // 0: without noise filtering, 1: with it
  Ramp band_mix_;   // 0: from_filter_, 1: to_filter_
  Filter from_filter_ = Filter::thru;
  Filter to_filter_ = Filter::thru;
  Filter wanted_filter_ = Filter::thru;
};

}  // namespace board
