// Noise filtering by spectral subtraction, the board's own speech noise filter: used when
// --noise-method spectral asks for it (libspeexdsp's takes more noise out of speech, with less
// delay: bench/dsp compares the two, docs/sound.md has the figures).
//
// Short-time spectra on half-overlapping frames (square-root Hann windows, so that analysis and
// synthesis add back to the input): each bin is scaled by a Wiener gain from its a-priori SNR
// (decision-directed), never below -20 dB, so that what remains of the noise stays a low, even
// hiss rather than chirps. The noise level in each bin is the median of its neighbours' smoothed
// power (a tone fills a few bins and does not lift it), kept at the lowest it has been, rising
// by at most 3 dB a second (speech bursts do not lift it either). It delays the sound by one
// frame (5 ms at 48 kHz, 8 ms at 8 kHz).
#pragma once

#include <complex>
#include <memory>
#include <vector>

namespace board {

class SpeechDenoiser {
 public:
  explicit SpeechDenoiser(double sample_rate_hz);
  ~SpeechDenoiser();
  SpeechDenoiser(const SpeechDenoiser&) = delete;
  SpeechDenoiser& operator=(const SpeechDenoiser&) = delete;

  // The filtered sample, delay() samples after the input it belongs to.
  float process(float x);
  int delay() const { return frame_; }

 private:
  struct Plans;
  void run_frame();

  int frame_;
  int hop_;
  int pos_ = 0;
  std::vector<float> window_;
  std::vector<float> input_;  // the last frame_ samples
  std::vector<float> ola_;    // overlap-add of the synthesised frames
  std::vector<std::complex<float>> time_;
  std::vector<std::complex<float>> freq_;
  std::vector<float> smoothed_;
  std::vector<float> noise_;
  std::vector<float> previous_clean_;
  std::vector<float> scratch_;
  std::vector<float> gains_;
  float rise_per_frame_;
  bool first_ = true;
  std::unique_ptr<Plans> plans_;
};

}  // namespace board
