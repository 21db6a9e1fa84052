// The filter board's sound path: what the board's command state does to the audio.
//
//   input -> band filter (THRU, SSB, CW), with or without noise filtering -> attenuation -> output
//
// Each band filter is a lane of its own, all fed the same input and all running all the time, so
// that a switch fades from one lane's settled output to the other's. A lane holds its band
// filter twice: on the input as it is (noise filtering off) and on the input through the lane's
// noise filter (on). The noise filter differs by mode: on CW the signal is a tone and the line
// enhancer (a tracking narrow filter that opens at the keying) keeps it; on SSB and THRU it is
// speech, and the speech noise filter (libspeexdsp's noise suppression, with a notch for steady
// carriers, which listens to the input itself) keeps it; the settings can force one method for
// every lane. The noise-filtered output is held by a LevelGuard to the level of the same lane
// without noise filtering, delayed alike: noise filtering never makes anything louder.
//
// Samples go through one block at a time, in place, at one sample rate; a sample that is not a
// number, infinite or beyond 16 times full scale is taken as silence, so that it leaves nothing
// behind in the filters. The state is set between blocks (set_state) and acts from the next
// sample on: a change of attenuation or filter is made as a raised-cosine ramp of fade_samples()
// (2.5 ms), so it is complete within a block of that length and makes no click; a switch asked
// for during another starts when that one ends. The attenuation is exact: 10^(-dB/20).
//
// Noise filtering delays the sound (a speech filter by 2.5 to 8 ms, the line enhancer by 3). Fading
// between two ways of different delay would cancel every tone whose period fits that difference an
// odd number of halves; so a switch between ways whose noise filters delay differently first slides
// the delay of the way that is playing to that of the other, the band filters' own delays at their
// centres counted (a raised cosine over 20 times the difference: the pitch moves by under 8 % for
// that time), fades at equal delay, then slides to the new way's own delay. Between ways that
// differ only in the band filter (its delay is 2 ms at most) the switch fades at once.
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
  speex,          // SpeexDenoiser everywhere: one or two 2.5 ms frames' delay
};

struct ChainSettings {
  double sample_rate_hz = 48000;
  double cw_pitch_hz = default_cw_pitch_hz;
  NoiseMethod noise_method = NoiseMethod::by_mode;
  // The length of every block process() will be given, 0 when any: blocks as long as the speech
  // filter's frame (fade_samples(), the live blocks) let it take each block as it comes, not
  // gather it first.
  int block_samples = 0;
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
  static int fade_samples_for(double sample_rate_hz);
  static float attenuation_gain(int attenuation_db);
  // A carrier the speech lanes' notch takes out (not CW's, whose signal is a carrier), 0 when
  // none.
  double notched_hz() const { return notch_ ? notch_->notched_hz() : 0; }
  // Every carrier notched, 0 where a notch is free.
  std::array<double, CarrierNotch::most_carriers> notched() const {
    return notch_ ? notch_->notched() : std::array<double, CarrierNotch::most_carriers>{};
  }
  // Whether a switch is still under way (a slide or a fade).
  bool switching() const { return phase_ != Phase::idle || wanted_ != to_; }

 private:
  struct Lane;
  struct Way {  // a lane with or without its noise filter
    Filter filter;
    bool noise;
    friend bool operator==(const Way&, const Way&) = default;
  };
  enum class Phase : std::uint8_t { idle, slide_to_both, fade, slide_to_own };
  void lane_outputs(Lane& lane, double x);
  int way_delay(Way w) const;
  std::size_t way_index(Way w) const { return static_cast<std::size_t>(w.filter) * 2 + w.noise; }
  double way_output(Way w, double at_delay);
  void start_slide(double to);
  double next_output();

  ChainSettings settings_;
  int fade_samples_;
  std::unique_ptr<LineEnhancer> enhancer_;  // each when a lane uses it
  std::unique_ptr<SpeechDenoiser> spectral_;
  std::unique_ptr<SpeexDenoiser> speex_;
  std::unique_ptr<CarrierNotch> notch_;  // after the speech noise filter, whichever it is
  std::array<double, 4> noise_out_{};    // this sample's output of each noise filter, by method
  double notched_out_ = 0;               // and of the speech filter through the notch
  std::array<std::unique_ptr<Lane>, 3> lanes_;  // by Filter
  std::vector<float> block_in_;                 // the block as it came, made sound
  std::vector<float> speex_out_;  // and through the speech filter, in whole-frame mode
  // The last outputs of each way (by way_index), newest at history_at_, for a delayed read.
  std::array<std::vector<double>, 6> history_;
  std::size_t history_at_ = 0;
  std::uint64_t samples_ = 0;  // so far
  // Each way's last output through the allpass that reads it between samples, and when.
  std::array<double, 6> allpass_out_{};
  std::array<std::uint64_t, 6> allpass_read_at_{};
  Ramp gain_;
  Ramp mix_;  // during a fade: 0 from_, 1 to_
  Way from_{Filter::thru, false};
  Way to_{Filter::thru, false};
  Way wanted_{Filter::thru, false};
  Phase phase_ = Phase::idle;
  // The delay the output is read at, in samples: each way adds what its own lacks of it.
  double out_delay_ = 0;
  bool aligned_ = false;  // the band filters' delays count in this switch's slides
  double slide_from_ = 0;
  double slide_to_ = 0;
  int slide_length_ = 0;
  int slide_at_ = 0;
};

}  // namespace board
