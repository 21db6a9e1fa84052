// Speech noise filtering by libspeexdsp's preprocessor, its noise suppression alone (no gain
// control, no voice detection, no dereverberation), on frames of 2.5 ms with the noise taken down
// by up to 25 dB.
//
// It is the speech filter the sound path uses on SSB and THRU: measured side by side with the
// board's own spectral subtraction and with webrtc-audio-processing's noise suppressor on spoken
// sentences (bench/dsp), it takes the most noise out of speech in white and in speech-band noise
// at both rates, with the least delay (two frames: 5 ms) and the least CPU, and leaves clean
// speech 31 dB SI-SDR and more (docs/sound.md has the figures).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SpeexPreprocessState_;

namespace board {

class SpeexDenoiser {
 public:
  explicit SpeexDenoiser(double sample_rate_hz);
  ~SpeexDenoiser();
  SpeexDenoiser(const SpeexDenoiser&) = delete;
  SpeexDenoiser& operator=(const SpeexDenoiser&) = delete;

  // The filtered sample, delay() samples after the input it belongs to.
  float process(float x);
  // A frame gathered, and the preprocessor's own frame.
  int delay() const { return 2 * static_cast<int>(frame_.size()); }

 private:
  SpeexPreprocessState_* state_;
  std::vector<std::int16_t> frame_;
  std::vector<float> gathered_;
  std::vector<float> ready_;
  std::size_t at_ = 0;
};

}  // namespace board
