// Noise filtering: an adaptive line enhancer.
//
// A normalised-LMS predictor guesses each sample from the samples of a short while before it
// (the decorrelation delay). What can be predicted across that delay is a steady or slowly changing
// tone (a CW note, a voiced sound's harmonics); white or speech-band noise cannot, since it
// forgets itself within a fraction of a millisecond. The prediction is the output: the tones come
// through, the noise mostly does not. It adapts all the time, so it follows a change of pitch and
// needs no measure of the noise; it adds no delay.
#pragma once

#include <cstddef>
#include <vector>

namespace board {

class LineEnhancer {
 public:
  explicit LineEnhancer(double sample_rate_hz);

  // The enhanced sample for input `x`.
  float process(float x);

  int taps() const { return static_cast<int>(weights_.size()); }
  int delay() const { return delay_; }

 private:
  std::vector<float> weights_;
  // The input history written twice, so that the newest taps() + delay() samples always lie in
  // one straight run.
  std::vector<float> history_;
  std::size_t head_ = 0;
  int delay_;
  float step_;
  double power_ = 0;  // sum of squares of the samples under the predictor
};

}  // namespace board
