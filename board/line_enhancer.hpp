// Noise filtering on CW: a tracking narrow filter around the note that opens at the keying.
//
// The input is mixed down by the note's frequency to a complex baseband and low-passed to the CW
// band's width (+/- 250 Hz: the wide signal). While the note is steady the output is the wide
// signal smoothed over about 9 ms (one pole, -3 dB 18 Hz either side of the note), mixed back
// up: some 60 Hz of noise around the note, where the CW filter alone passes 500 Hz. A narrow
// filter would slow a dit's edges; so what the narrow smoothing has not yet followed (the
// innovation) is set against the noise (the least level of the wide band's sides, beyond
// +/- 100 Hz of the note, where a keyed note puts little), and where it stands far over it, at
// a key going down or up, the output opens to the input as it is: the keying passes exactly as
// through the CW filter alone. Noise alone, or a steady note in noise, keeps it narrow; with no
// noise it stays open.
//
// The note's frequency is followed by a frequency-locked loop (the wide signal's phase turn over
// 1 ms) within the CW band while a note stands over the noise, and held while none does: between
// the elements the output is narrow noise at the note. The output is 3 ms late (delay()), the
// look ahead that opens it before an edge comes out.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

namespace board {

class LineEnhancer {
 public:
  // A note sought within `pitch_hz` -/+ `half_width_hz`, starting at `pitch_hz`.
  LineEnhancer(double sample_rate_hz, double pitch_hz, double half_width_hz = 250);

  // The enhanced sample for input `x`.
  float process(float x);

  // The frequency it is centred on now.
  double centre_hz() const { return centre_hz_; }
  // The samples it delays the sound by (its look ahead at the keying).
  int delay() const { return static_cast<int>(late_.size()); }
  // The smoother's step on the last sample: its narrowest (steady note or noise) to 1 (open).
  double step() const { return step_; }
  double narrowest_step() const { return narrowest_step_; }

 private:
  // One second-order section of the wide low-pass, run on the real and imaginary parts alike.
  struct Section {
    double b0, b1, b2, a1, a2;
    std::complex<double> z1{}, z2{};
    std::complex<double> run(std::complex<double> x);
  };

  double rate_;
  double low_hz_;
  double high_hz_;
  double centre_hz_;
  double phase_ = 0;  // of the mixing oscillator, radians in [0, 2 pi)
  std::vector<Section> wide_;
  Section middle_;  // the wide signal's middle, +/- 100 Hz, whose sides measure the noise
  std::complex<double> narrow_{};    // the wide signal at the narrowest smoothing, always
  std::complex<double> smoothed_{};  // and at the step the innovation asks for: the output
  double narrowest_step_;
  double step_ = 1;
  // Innovation power over about 1 ms; the noise's: the least 10 ms block mean of the sides' power
  // in each of a few stretches, the least of those.
  double innovation_coeff_;
  double innovation_power_ = 0;
  int block_samples_;
  int block_filled_ = 0;
  double side_sum_ = 0;
  std::array<double, 4> stretch_least_{};
  std::size_t stretch_ = 0;
  int stretch_blocks_ = 0;
  double noise_power_ = 0;
  // The frequency-locked loop: the wide signal 1 ms back, its phase turn over that (averaged),
  // and the smoothed output's power that says a note is there.
  struct Late {
    float input = 0;
    std::complex<double> mixer{};
    std::complex<double> smoothed{};
  };
  std::vector<Late> late_;
  std::size_t late_at_ = 0;
  double open_ = 1;  // how far the output is the input as it is (1) or the smoothed note (0)
  int hold_samples_;
  int open_left_ = 0;
  std::vector<std::complex<double>> wide_line_;  // the wide signal's last 4 ms
  std::size_t wide_at_ = 0;
  std::size_t near_lag_;
  std::complex<double> turn_{};
  double turn_coeff_;
  std::complex<double> likeness_{};  // and its likeness to itself 4 ms back
  double wide_power_ = 0;
  double loop_gain_;
};

}  // namespace board
