// Keeps noise filtering from making anything louder: the filtered sound's short-time level is
// held at or under the level of the same sound through the same band filter without noise
// filtering (the reference), never above it, and its samples under the reference's recent peak.
//
// Both levels are mean squares over about 20 ms (one-pole): long enough that a syllable's onset,
// which a speech filter spreads over one of its frames, is not taken for a louder sound. Where the
// filtered one is the larger, the gain is the square root of their ratio, taken at once as it
// falls and recovering over 5 ms. A filtered sample beyond the reference's peak of the last
// 20 ms (a notch ringing as it moves under a carrier near full scale) takes the gain down to the
// peak at once, so the output stays within what went in. A line enhancer fed a voiced sound (it
// predicts every harmonic, and passes what it predicts) would otherwise come out louder than it
// went in.
#pragma once

namespace board {

class LevelGuard {
 public:
  explicit LevelGuard(double sample_rate_hz);
  // The filtered sample `filtered`, no louder than `reference` has been.
  double apply(double reference, double filtered);
  double gain() const { return gain_; }

 private:
  double level_coeff_;
  double release_coeff_;
  double peak_decay_;
  double reference_level_ = 0;
  double filtered_level_ = 0;
  double reference_peak_ = 0;
  double gain_ = 1;
};

}  // namespace board
