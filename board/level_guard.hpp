// Keeps noise filtering from making anything louder: the filtered sound's short-time level is
// held at or under the level of the same sound through the same band filter without noise
// filtering (the reference), never above it.
//
// Both levels are mean squares over about 5 ms (one-pole); where the filtered one is the larger,
// the gain is the square root of their ratio, taken at once as it falls and recovering over
// 20 ms. A line enhancer fed a voiced sound (it predicts every harmonic, and passes what it
// predicts) would otherwise come out louder than it went in.
#pragma once

namespace board {

class LevelGuard {
 public:
  explicit LevelGuard(double sample_rate_hz);
  // The filtered sample `filtered`, no louder than `reference` has been.
  double apply(double reference, double filtered);

 private:
  double level_coeff_;
  double release_coeff_;
  double reference_level_ = 0;
  double filtered_level_ = 0;
  double gain_ = 1;
};

}  // namespace board
