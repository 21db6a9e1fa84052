// Speech noise filtering by libspeexdsp's preprocessor, its noise suppression alone (no gain
// control, no voice detection, no dereverberation), on frames of 2.5 ms with the noise taken down
// by up to 25 dB.
//
// It is the speech filter the sound path uses on SSB and THRU: measured side by side with the
// board's own spectral subtraction and with webrtc-audio-processing's noise suppressor on spoken
// sentences (bench/dsp), it takes the most noise out of speech in white and in speech-band noise
// at both rates, with the least delay and the least CPU (docs/sound.md has the figures).
//
// The preprocessor takes 16-bit samples. So that quiet sound is not lost to their rounding, each
// frame is lifted by a power of two (exact either way) before it goes in and brought down by the
// same after: as far as keeps the frame's peak at half of full scale, down at once when a louder
// frame comes, up one step when the sound has stayed 12 dB under that for a second.
//
// Where the input has no noise to speak of, the preprocessor still takes some of the speech for
// noise (the weak parts between a woman's voice's harmonics most: 21 dB SI-SDR at worst). So
// what comes out is a mix of its output and the input at the same delay, the input's share
// driven by how far the quietest 10 ms of the last second lie under the loudest: all filtered
// at 35 dB or less (speech in noise at 25 dB SNR and worse), all the input at 50 dB or more
// (clean speech, with pauses as quiet as that). Noise that starts after such a second is
// filtered once the quiet parts have left the window, within a second.
//
// Fed sample by sample, it delays the sound by two frames (the frame gathered, and the
// preprocessor's own). Fed whole frames (the sound path's blocks are as long as a frame), the
// frame is not gathered: one frame of delay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct SpeexPreprocessState_;

namespace board {

class SpeexDenoiser {
 public:
  // `whole_frames`: every run() is given whole frames, frame_samples() each.
  SpeexDenoiser(double sample_rate_hz, bool whole_frames);
  ~SpeexDenoiser();
  SpeexDenoiser(const SpeexDenoiser&) = delete;
  SpeexDenoiser& operator=(const SpeexDenoiser&) = delete;

  // The filtered sound into `out` (as long as `in`), delay() samples after the input it
  // belongs to.
  void run(std::span<const float> in, std::span<float> out);
  int delay() const { return (whole_frames_ ? 1 : 2) * frame_samples(); }
  int frame_samples() const { return static_cast<int>(frame_.size()); }
  static int frame_samples(double sample_rate_hz);
  // The power of two the frames go in lifted by now.
  float lift() const { return lift_; }
  // The input's share in the frame that came out last, 0 to 1.
  float dry_share() const { return dry_share_; }

 private:
  void run_frame(std::span<const float> in, std::span<float> out);
  // The share of the unfiltered frame in what comes out next, `in` being the frame just taken.
  float next_dry_share(std::span<const float> in);

  SpeexPreprocessState_* state_;
  bool whole_frames_;
  std::vector<std::int16_t> frame_;
  std::vector<float> gathered_;
  std::vector<float> ready_;
  std::size_t at_ = 0;
  float lift_;
  float previous_lift_;  // the frame coming out went in lifted by this
  int quiet_frames_ = 0;
  int raise_after_frames_;
  std::vector<float> dry_;      // the frame before this one, as it came in
  std::vector<double> powers_;  // the energy of each 10 ms part of the last second
  std::size_t power_at_ = 0;
  std::size_t filled_ = 0;
  double part_power_ = 0;
  int part_frames_ = 0;
  int frames_per_part_ = 1;
  float to_filtered_step_ = 1;
  float to_dry_step_ = 1;
  float dry_share_ = 0;
};

}  // namespace board
